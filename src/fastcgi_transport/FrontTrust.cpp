/*
 * Brings the front to hold this start's certificate: it asks which fingerprint is loaded for the
 * ca-file, asks for a reload when another one is shown, and asks again until the right one appears
 * or the time runs out. FrontTrustUpdate runs that loop once on its own thread and puts the
 * outcome in the log and the event log. The pauses between exchanges wait on a condition variable
 * that stop signals, so a stop cuts a pause short, while an exchange under way runs to its own end
 * or timeout.
 */
#include "fastcgi_transport/FrontTrust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include "fastcgi_transport/FrontAdminSocket.h"
#include "frame/Encoding.h"
#include "platform/eventlog/EventLog.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

using Outcome = FrontTrustResult::Outcome;
using Clock = std::chrono::steady_clock;

constexpr const char* kFingerprintLabel = "SHA1 FingerPrint:";

// The certificate's SHA-1 fingerprint in upper-case hexadecimal, as the front shows it; empty when the text holds
// no certificate.
std::string fingerprintOf(const std::string& pem) {
    // The BIO reads the text in place without copying it, so pem must outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        &BIO_free);
    if (!bio) {
        return {};
    }
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A SHA-1 digest is 20 bytes, hence 40 hexadecimal digits. It has to be the same digest the
    // front prints, since holdsOf compares the two as text.
    if (!certificate || X509_digest(certificate.get(), EVP_sha1(), digest, &length) != 1) {
        return {};
    }
    return upperHex(digest, length);
}

// The front's command line splits its arguments at blanks and its commands at ';' unless a backslash escapes them.
std::string cliArgument(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == ' ' || c == '\\' || c == ';' || c == '\t') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first line of the front's words, for the log.
std::string firstLine(const std::string& text) {
    // Without a line break find gives npos and substr takes the whole text. Trimming the end also
    // removes the carriage return of a CRLF line.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line.empty() ? "(no answer)" : line;
}

// What the front said it holds for the ca-file.
enum class Holds { This, Other, NoSuchFile, Refused, NotYet, Unexpected };

// A master socket made at level user refuses the commands quillon sends: HAProxy 2.6 answers "show ssl ca-file"
// there with "Can't allocate memory!" and "reload" with "Permission denied".
bool refusedAtItsLevel(const std::string& reply) {
    return contains(reply, "Permission denied") || contains(reply, "Can't allocate memory");
}

// Sorts a reply to the show command. A fingerprint settles the matter before any error text is
// looked for, and words that match nothing known end the attempt as Unexpected instead of being
// retried.
Holds holdsOf(const std::string& reply, const std::string& fingerprint) {
    const auto label = reply.find(kFingerprintLabel);
    if (label != std::string::npos) {
        std::string shown;
        // Blanks before the first digit and separators between digits are skipped; a blank after a
        // digit or the line's end stops the reading. The text " 3a:F0" thus gives 3AF0, in the
        // upper case fingerprintOf uses.
        for (auto i = label + std::char_traits<char>::length(kFingerprintLabel); i < reply.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(reply[i]);
            if (std::isxdigit(c)) {
                shown += static_cast<char>(std::toupper(c));
            } else if (c == '\n' || (!shown.empty() && std::isspace(c))) {
                break;
            }
        }
        return shown == fingerprint ? Holds::This : Holds::Other;
    }
    if (refusedAtItsLevel(reply)) {
        return Holds::Refused;
    }
    if (contains(reply, "Not found")) {
        return Holds::NoSuchFile;
    }
    // Nothing at all while the master re-executes itself, no worker yet while it starts one.
    if (reply.empty() || contains(reply, "Can't find the target PID")) {
        return Holds::NotYet;
    }
    return Holds::Unexpected;
}

FrontTrustResult result(Outcome outcome, std::string detail = {}) { return {outcome, std::move(detail)}; }

// Asks the front to reload: true once the command reached it and it did not refuse it, whether or not its reply
// came in time: the front reloads all the same, and asked again it would reload twice. Otherwise `end` holds the
// result its answer ends the attempt with, or nothing when the command did not reach it (it is asked again on the
// next round).
bool askToReload(const std::string& socket, const FrontTrustTiming& timing, std::optional<FrontTrustResult>& end) {
    const FrontReply answer = askFront(socket, "reload", timing.replyTimeout);
    // With end left empty, the caller takes this as a reason to try again and not as a result.
    if (!answer.sent) {
        return false;
    }
    // HAProxy 2.6 closes without a word; later versions say "Success=1" or "Success=0" and their start-up log.
    if (refusedAtItsLevel(answer.text)) {
        end = result(Outcome::Refused, firstLine(answer.text));
    } else if (contains(answer.text, "Success=0")) {
        // The whole reply is kept as the detail, start-up log included; frontTrustReport cuts it
        // to its first line.
        end = result(Outcome::ReloadFailed, answer.text);
    } else if (contains(answer.text, "Unknown command")) {
        end = result(Outcome::Unexpected, firstLine(answer.text));
    }
    // A reply that timed out after the command was sent has matched none of the texts above, so it
    // counts as a reload under way.
    return !end;
}

}  // namespace

// Each round sends one show command and acts on what the front holds. Waiting is worthwhile in two
// cases only: the front is not answering properly yet, or it still shows another certificate. The
// other answers end the attempt in the same round.
FrontTrustResult bringFrontToTrust(const FrontTrustRequest& request, const FrontTrustTiming& timing,
                                   const FrontTrustPause& pause) {
    const std::string fingerprint = fingerprintOf(request.certificatePem);
    // An empty fingerprint must not go further: holdsOf would find it equal to a label followed by
    // no digits and report the certificate as held. A line break in the path would end the command
    // early.
    if (fingerprint.empty() || request.certificateFile.find_first_of("\r\n") != std::string::npos) {
        return result(Outcome::Unexpected, "no certificate to name to the front");
    }
    // The prefix @1 has the master pass the command to its first worker, and the suffix :1 asks
    // for the first certificate in the file, the one fingerprintOf reads from the PEM text.
    const std::string show = "@1 show ssl ca-file " + cliArgument(request.certificateFile) + ":1";
    bool reloaded = false;
    // This limit covers reaching the front and getting a reload accepted; an accepted reload
    // replaces it with confirmFor. It is checked after an exchange, so the front is asked at least
    // once even when the limit is zero.
    auto deadline = Clock::now() + timing.retryFor;
    std::string lastFailure;
    for (;;) {
        const FrontReply reply = askFront(request.adminSocket, show, timing.replyTimeout);
        if (reply.reach == FrontReply::Reach::Forbidden) {
            return result(Outcome::Forbidden, frontReachText(reply));
        }
        // A socket that is absent, timed out or failed counts as not yet, since the front may be
        // starting or re-executing itself.
        const Holds holds =
            reply.reach == FrontReply::Reach::Answered ? holdsOf(reply.text, fingerprint) : Holds::NotYet;
        const std::string said =
            reply.reach == FrontReply::Reach::Answered ? firstLine(reply.text) : frontReachText(reply);
        // Only a change in the reason is logged, so a long wait in one state leaves one line and
        // not one per round.
        if (holds == Holds::NotYet && said != lastFailure) {
            QLOG_DEBUG << "The front's socket " << request.adminSocket << " is not answering yet: " << said;
        }
        lastFailure = said;
        switch (holds) {
            case Holds::This:
                return result(reloaded ? Outcome::Reloaded : Outcome::AlreadyTrusted);
            case Holds::NoSuchFile:
                return result(Outcome::NotConfigured, lastFailure);
            case Holds::Refused:
                return result(Outcome::Refused, lastFailure);
            case Holds::Unexpected:
                return result(Outcome::Unexpected, lastFailure);
            case Holds::NotYet:
                break;
            // After an accepted reload another certificate may still show while the old worker
            // answers, so the rounds go on without a second reload until confirmFor has passed.
            case Holds::Other:
                if (!reloaded) {
                    // A stop that came during the show ends the attempt before a second exchange: the owner's
                    // wait for the stop is bounded by one reply's time.
                    if (!pause(std::chrono::milliseconds{0})) {
                        return result(Outcome::Stopped);
                    }
                    std::optional<FrontTrustResult> end;
                    if (askToReload(request.adminSocket, timing, end)) {
                        QLOG_INFO << "The front holds another certificate for " << request.certificateFile
                                  << "; it was asked to reload.";
                        reloaded = true;
                        // Confirmation gets its full time from here, however much of retryFor the
                        // earlier rounds used up.
                        deadline = Clock::now() + timing.confirmFor;
                    } else if (end) {
                        return *end;
                    }
                }
                break;
        }
        // Once a reload was accepted, a front that stays silent is also reported as ReloadFailed,
        // not as Unreachable.
        if (Clock::now() >= deadline) {
            return result(reloaded ? Outcome::ReloadFailed : Outcome::Unreachable, lastFailure);
        }
        if (!pause(reloaded ? timing.confirmEvery : timing.retryEvery)) {
            return result(Outcome::Stopped);
        }
    }
}

// Builds the one sentence an administrator reads. The failure texts end with the consequence held
// in until; the two successes and Stopped leave it out.
std::string frontTrustReport(const FrontTrustRequest& request, const FrontTrustResult& result,
                             const FrontTrustTiming& timing) {
    const std::string socket = "The front's admin socket " + request.adminSocket;
    const std::string file = request.certificateFile;
    const std::string until = "; until it reads " + file + " again (a reload), it answers 503.";
    switch (result.outcome) {
        case Outcome::AlreadyTrusted:
            return "The front already verifies quillon against this start's certificate " + file + ".";
        case Outcome::Reloaded:
            return "The front was reloaded and verifies quillon against this start's certificate " + file + ".";
        case Outcome::Unreachable:
            // Whole seconds only: a count of 1500 is shown as 1 s.
            return socket + " did not answer for " + std::to_string(timing.retryFor.count() / 1000) + " s (" +
                   result.detail + "). A front that starts later reads " + file +
                   " and trusts this start's certificate; one already running still holds an older one" + until;
        case Outcome::Forbidden:
            return socket + " refused quillon (" + result.detail +
                   "): it must be the front's master socket, owned by quillon's user at level operator "
                   "(haproxy -S <path>,mode,600,user,<user>,level,operator)" +
                   until;
        case Outcome::Refused:
            return socket + " refused quillon's command (" + result.detail +
                   "): is it at level user? HAProxy answers so at that level; it must be at level operator or admin "
                   "(haproxy -S <path>,mode,600,user,<user>,level,operator)" +
                   until;
        case Outcome::NotConfigured:
            return "The front loads no ca-file " + file + " (" + result.detail +
                   "): its server line for quillon must name that file (ca-file " + file + ")" + until;
        case Outcome::ReloadFailed:
            // The detail is either the front's complete reply to the reload or the last thing a
            // show round returned; firstLine brings both to one line.
            return "The front was asked to reload through " + request.adminSocket +
                   " but still holds another certificate for " + file + " (" + firstLine(result.detail) +
                   "): its reload failed; its own log says why" + until;
        case Outcome::Unexpected:
            return socket + " gave an answer no HAProxy master socket gives (" + result.detail +
                   "): FrontAdminSocket must name the socket of haproxy -S, not a stats socket" + until;
        case Outcome::Stopped:
            break;
    }
    return "Telling the front of the new certificate was stopped.";
}

// The thread starts in the constructor's body, when all members exist, and it uses this object
// until it ends. The object must therefore stay in place until its destructor has joined the
// thread.
FrontTrustUpdate::FrontTrustUpdate(FrontTrustRequest request, FrontTrustTiming timing)
    : request_(std::move(request)), timing_(timing) {
    thread_ = std::thread([this] {
        const FrontTrustResult result = bringFrontToTrust(
            request_, timing_, [this](std::chrono::milliseconds duration) { return pause(duration); });
        // A stop is no finding about the front, so it gets a debug line and no event log entry.
        if (result.outcome == Outcome::Stopped) {
            QLOG_DEBUG << frontTrustReport(request_, result, timing_);
            return;
        }
        const bool trusted = result.outcome == Outcome::AlreadyTrusted || result.outcome == Outcome::Reloaded;
        // Unreachable is only a warning because a front that starts later reads the new file by
        // itself. The remaining failures need someone to change the setup or look into the reload.
        const bool mayRecover = result.outcome == Outcome::Unreachable;
        const std::string report = frontTrustReport(request_, result, timing_);
        if (trusted) {
            QLOG_INFO << report;
        } else if (mayRecover) {
            QLOG_WARNING << report;
        } else {
            QLOG_ERROR << report;
        }
        platform::eventlog::reportEvent(trusted      ? platform::eventlog::EventType::Information
                                        : mayRecover ? platform::eventlog::EventType::Warning
                                                     : platform::eventlog::EventType::Error,
                                        report);
    });
}

// Signalling before the join matters: otherwise the join would sit through the remaining rounds.
// As it is, it waits at most for the exchange under way and the report after it.
FrontTrustUpdate::~FrontTrustUpdate() {
    stop();
    thread_.join();
}

// Only signals and returns at once, so ConnectionManager::stop can call it early and let the
// exchange end while the handler threads do. Calling it again, as the destructor does, changes
// nothing.
void FrontTrustUpdate::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the change cannot fall between pause's check of the flag and its
        // going to sleep, where the notification would be lost.
        stopping_ = true;
    }
    wake_.notify_all();
}

// Returns true when the time passed without a stop and false as soon as one is seen. The flag is
// checked before any waiting, so a duration of zero simply asks whether a stop has come, and a
// spurious wake-up does not shorten the pause.
bool FrontTrustUpdate::pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace cgictl
