/*
 * Checks RegistryOptionsConverter, which Options::accept leads over the options: it traces them
 * and decrypts SSPUserData, so that getSSPUserData returns the plain password afterwards. The
 * stored form is hexadecimal text of a blob that protectData makes from UTF-16LE bytes and a key
 * file, and the fixture builds it the same way. When decryption fails, the password counts as
 * unset, and the reason goes to the trace and to standard error. The tests search these outputs
 * for the password and for its protected form.
 */
#include "frame/OptionsConverter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FrameEnvironment.h"
#include "frame/CommandStringOptionsInitializer.h"
#include "frame/RegistryOptionsInitializer.h"
#include "frame/options.h"
#include "platform/dpapi/DataProtection.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"
#include "trace/InitTrace.h"
#include "trace/Log.h"

namespace {

using cgictl::Options;
using cgictl::RegistryOptionsConverter;

// The same password twice: in UTF-8, as a trace would hold it, and as wide text, as the getter
// returns it. Change both together, and keep the start Pa55, which is searched for by itself so
// that a trace with the other characters altered is noticed too.
const std::string kSecret = "Pa55-w\xc3\xb6rd-\xf0\x9f\x94\x91";  // ASCII, o-umlaut and a key emoji
const std::wstring kSecretWide = L"Pa55-w\u00f6rd-\U0001F511";

// Writes the low byte of each unit first. It counts on a wchar_t of 32 bits, as on Linux, where
// one element holds a whole code point; a code above 0xFFFF needs two units.
std::vector<uint8_t> utf16le(const std::wstring& text) {
    std::vector<uint8_t> bytes;
    auto put = [&bytes](uint32_t unit) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            // For U+1F511 the rest is 0xF511: its upper bits, 0x3D, give 0xD83D, and its low ten
            // bits, 0x111, give 0xDD11.
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

// Widens each char by itself, which is right for ASCII only; hexadecimal text is.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

class OptionsConverterTest : public ::testing::Test {
protected:
    // Protects `plain` under the key file beside the settings file (made on first use).
    std::string protect(const std::vector<uint8_t>& plain, const std::string& keyFile) {
        // A later call with the same path uses the same key, so blobs made earlier in a test can
        // still be decrypted.
        if (!std::filesystem::exists(keyFile)) {
            // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
            EXPECT_TRUE(platform::dpapi::createKeyFile(keyFile));
        }
        std::vector<uint8_t> blob;
        EXPECT_TRUE(platform::dpapi::protectData(plain, blob, keyFile));
        return hexOf(blob);
    }

    // Converts options holding `stored` as SSPUserData; the trace goes to `trace`.
    void convert(Options& options, const std::string& stored) {
        options.set("SSPUserData", wide(stored));
        // The converter is not told which key file to use. It takes the one beside the settings
        // file, so a blob protected under any other file fails to decrypt.
        RegistryOptionsConverter converter;
        options.accept(converter);
    }

    frame_test::FrameEnvironment environment;
};

TEST_F(OptionsConverterTest, ProtectedPasswordIsDecryptedAndNeverTraced) {
    const std::string stored = protect(utf16le(kSecretWide), environment.keyPath());
    // The hexadecimal text is accepted with and without a leading 0x.
    for (const std::string& form : {stored, "0x" + stored}) {
        Options options;
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        convert(options, form);
        EXPECT_EQ(options.getSSPUserData(), kSecretWide);
        EXPECT_FALSE(trace.contains(kSecret));
        EXPECT_FALSE(trace.contains("Pa55"));
        // Sixteen digits are the first eight bytes of the blob, so a trace that shows only its
        // beginning is caught as well.
        EXPECT_FALSE(trace.contains(stored.substr(0, 16)));
        EXPECT_FALSE(trace.contains("Hex Dump"));
        EXPECT_TRUE(trace.contains("Parameter: <SSPUserData>                 ; it's value: <hidden>"));
        EXPECT_TRUE(trace.contains("\t<password placeholder>"));
        // The traced size counts UTF-16 units, not bytes: ten characters of one unit and an emoji
        // of two make 12 units, from 24 bytes.
        EXPECT_TRUE(trace.contains("\tSize of output data: " + std::to_string(utf16le(kSecretWide).size() / 2)));
        EXPECT_TRUE(trace.contains("] Calling LocalFree..."));
        EXPECT_FALSE(trace.contains("Probably some of MDM logic will not work."));
    }
}

TEST_F(OptionsConverterTest, EveryOtherOptionIsLoggedWithItsValue) {
    Options options;
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    RegistryOptionsConverter converter;
    options.accept(converter);
    const auto texts = trace.texts();
    // front and back below must not be called on an empty list.
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("RegistryOptionsConverter for Options started."), std::string::npos);
    EXPECT_NE(texts.back().find("RegistryOptionsConverter for Options finished."), std::string::npos);
    EXPECT_TRUE(trace.contains("] Parameter: <TraceLevel>                  ; it's value: <1>"));
    EXPECT_TRUE(trace.contains("Parameter: <Listen>                      ; it's value: <localhost:9000>"));
}

TEST_F(OptionsConverterTest, UnusableProtectedValueLeavesThePortalAccountUnconfigured) {
    // A sound blob under a key that the converter will not use, so only the key can be the reason
    // for its failure.
    const std::string goodBlob = protect(utf16le(L"secret"), environment.file("other.key"));
    const std::string tampered = [&] {
        // This call also makes the key file beside the settings file. Without it, the wrong-key
        // row would fail because of the missing file and give another error.
        std::string hex = protect(utf16le(L"secret"), environment.keyPath());
        // A 0 becomes 1 and any other digit becomes 0, so the digit surely changes while the text
        // stays valid hexadecimal of the same length.
        hex[hex.size() - 1] = hex[hex.size() - 1] == '0' ? '1' : '0';
        return hex;
    }();
    // The rows fail at successive stages: the form of the text, the absence of data, the layout of
    // the blob, and last the check against the key. The texts in angle brackets are the system's
    // own for EINVAL and EBADMSG.
    const struct {
        const char* what;
        std::string stored;
        std::string errorLine;
    } cases[] = {
        {"odd length", "ABC", "SSPUserData is not hexadecimal text of an even length."},
        {"bad hex", "ZZ0102", "SSPUserData is not hexadecimal text of an even length."},
        {"nothing after 0x", "0x", "SSPUserData holds no protected data."},
        {"not a blob", "00112233", "Decryption of registry userpass failed; error: <Invalid argument>"},
        {"wrong key", goodBlob, "Decryption of registry userpass failed; error: <Bad message>"},
        {"altered blob", tampered, "Decryption of registry userpass failed; error: <Bad message>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options options;
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        // The lines for the journal are written to standard error. The captured text has to be
        // fetched before the next row, as gtest allows one capture at a time.
        testing::internal::CaptureStderr();
        convert(options, c.stored);
        const std::string journal = testing::internal::GetCapturedStderr();
        EXPECT_THROW(options.getSSPUserData(), std::runtime_error);
        EXPECT_TRUE(trace.contains(c.errorLine)) << trace.joined();
        EXPECT_TRUE(trace.contains("Probably some of MDM logic will not work."));
        // The administrator sees it in the journal too, whatever the trace level.
        EXPECT_NE(journal.find("Quillon: " + c.errorLine), std::string::npos) << journal;
        EXPECT_NE(journal.find("The self-service portal account is not configured."), std::string::npos);
        // Leaves out ABC and 0x, which are so short that a message could contain them by chance.
        if (c.stored.size() >= 6) {
            EXPECT_FALSE(trace.contains(c.stored));
            EXPECT_EQ(journal.find(c.stored), std::string::npos);
        }
        EXPECT_FALSE(trace.contains("secret"));
    }
}

TEST_F(OptionsConverterTest, KeyFileMustExistAndBeTheOwnersAlone) {
    const std::string stored = protect(utf16le(L"secret"), environment.keyPath());
    const struct {
        const char* what;
        mode_t mode;  // 0: no key file
        const char* errorLine;
    } cases[] = {
        {"open to others", 0644, "error: <Operation not permitted>"},
        {"open to the group", 0640, "error: <Operation not permitted>"},
        {"no key file", 0, "error: <No such file or directory>"},
    };
    // The rows work on one key file in turn, so the row that removes it must stay last: chmod
    // cannot bring the file back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode == 0) {
            std::filesystem::remove(environment.keyPath());
        } else {
            ::chmod(environment.keyPath().c_str(), c.mode);
        }
        Options options;
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        testing::internal::CaptureStderr();
        convert(options, stored);
        const std::string journal = testing::internal::GetCapturedStderr();
        // With the key refused, the password must be unavailable, even though the stored blob
        // itself is good.
        EXPECT_THROW(options.getSSPUserData(), std::runtime_error);
        EXPECT_TRUE(trace.contains(c.errorLine)) << trace.joined();
        // The journal names the key file and what it must be.
        EXPECT_NE(journal.find(c.errorLine), std::string::npos) << journal;
        EXPECT_NE(journal.find("The key file " + environment.keyPath() + " must be"), std::string::npos) << journal;
    }
}

TEST_F(OptionsConverterTest, AbsentPasswordIsReportedOnce) {
    Options options;
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    RegistryOptionsConverter converter;
    options.accept(converter);
    EXPECT_TRUE(trace.contains("SSPUserData is not set: the self-service portal account is not configured."));
    try {
        options.getSSPUserData();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SSPUserData - option is not set");
    }
}

TEST_F(OptionsConverterTest, DecodedTextKeepsEveryUnitAndDropsAnOddLastByte) {
    // The length is given because a wide string built from the bare literal would end at the NUL.
    std::vector<uint8_t> withNul = utf16le(std::wstring(L"ab\0", 3));
    std::vector<uint8_t> odd = utf16le(L"ab");
    // Makes five bytes: two whole units and half of a third, which decoding drops.
    odd.push_back(0x41);
    EXPECT_EQ(*cgictl::decodeProtectedHex(wide(protect(withNul, environment.keyPath()))), std::wstring(L"ab\0", 3));
    EXPECT_EQ(*cgictl::decodeProtectedHex(wide(protect(odd, environment.keyPath()))), L"ab");
}

// The start-up road with a real trace file at the most verbose level: the file shows the options but
// neither the password nor its protected form.
TEST_F(OptionsConverterTest, TraceFileOfStartUpHoldsNoSecret) {
    const std::string stored = protect(utf16le(kSecretWide), environment.keyPath());
    environment.writeSettings("SSPUserData=" + stored + "\nTraceLevel=dword:5\n");
    const std::string prefix = environment.file("trace");
    {
        quillon_test::TraceCapture restore(cctrace::Level::Fatal);  // puts the previous trace set-up back
        Options options;
        cgictl::RegistryOptionsInitializer registry(L"SOFTWARE\\CorvaneLab\\Components\\34\\Quillon\\1.0.0.0");
        registry.initialize(options);
        const char* argv[] = {"quillon", "--TraceFileName", prefix.c_str()};
        cgictl::CommandStringOptionsInitializer(3, argv).initialize(options);
        std::string registryLog;
        // The log has to be kept as a string at first: the name and level of the trace file come
        // from the options, so the trace can be opened only after both sources have been read.
        registry.getLog(registryLog);
        cctrace::initTrace(options.getTraceFileName(), options.getTraceLevel());
        QLOG_DEBUG << "Registry options initialization dump:";
        QLOG_DEBUG << registryLog;
        RegistryOptionsConverter converter;
        options.accept(converter);
        EXPECT_EQ(options.getSSPUserData(), kSecretWide);
    }
    std::string content;
    for (const auto& entry : std::filesystem::directory_iterator(environment.file(""))) {
        // The options give only a prefix for the trace file, so every file whose name starts with
        // it and an underscore is read; rfind with position 0 tests just the start.
        if (entry.path().filename().string().rfind("trace_", 0) == 0) {
            content += quillon_test::readFile(entry.path());
        }
    }
    // These two checks prove that the trace was found and holds the start-up lines; without them
    // the searches below would also pass on an empty text.
    EXPECT_NE(content.find("RegistryOptionsConverter for Options finished."), std::string::npos) << content;
    EXPECT_NE(content.find("Obtained parameter from the registry: SSPUserData - <hidden>"), std::string::npos);
    EXPECT_EQ(content.find(kSecret), std::string::npos);
    EXPECT_EQ(content.find("Pa55"), std::string::npos);
    EXPECT_EQ(content.find(stored.substr(0, 16)), std::string::npos);
}

TEST(SecretOptionNames, PasswordsAndThePortalDataAreSecret) {
    EXPECT_TRUE(cgictl::isSecretOptionName("SSPUserData"));
    // The word is recognised in capitals too, while sspuserdata2 below shows that a name which
    // merely begins like the portal data is not secret.
    EXPECT_TRUE(cgictl::isSecretOptionName("ProxyPASSWORD"));
    EXPECT_FALSE(cgictl::isSecretOptionName("SSPUserDownloader"));
    EXPECT_FALSE(cgictl::isSecretOptionName("sspuserdata2"));
}

}  // namespace
