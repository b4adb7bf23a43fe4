/*
 * Checks the rules for where an application folder, a session storage and a package folder may
 * lie, using real folders, links and special files in a temporary data root. Each table row gets a
 * fresh layout, has its entries made and its settings put into options, and then either starts an
 * owner on them or expects checkedDataFolders to throw. For a refusal, the listing taken before
 * the check must equal the one taken after it. A second test settles the options first, then
 * follows a session's file through an owner's life. Layout, settings and expected messages all go
 * through the same expansion of {app} and {tmp}, since the real paths are known only at run time.
 */
#include "appfolder/DataFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FolderTree.h"
#include "appfolder/ApplicationFolderOwner.h"
#include "frame/TextConversion.h"
#include "frame/options.h"
#include "tests/frame/FrameEnvironment.h"

namespace {

namespace fs = std::filesystem;
using cgictl::ApplicationFolderOwner;
using frame_test::plantFile;
using frame_test::treeListing;
using testing::EndsWith;
using testing::HasSubstr;

// A folder (with its mode and owner), a symbolic link or another entry laid out before the start; paths may hold
// {app} and {tmp}.
struct Made {
    // Kept unexpanded, since the case table is built before the layout whose folders the
    // placeholders name; make() expands it.
    std::string path;
    // Ignored when `type` is set, because make() looks at `type` first.
    std::string linkTarget;  // empty: a folder, or the entry `type` names
    // Reaches plain folders alone: make() gives an entry with a `type` 0600 and sets no mode on a
    // link.
    fs::perms mode = fs::perms::owner_all;
    std::optional<uid_t> owner;  // none: this process's user
    // Zero can stand for "no type" because none of the S_IF constants is zero.
    mode_t type = 0;             // S_IFREG, S_IFIFO, S_IFSOCK, S_IFCHR: an entry of that type; 0: a folder or link
};

// The default 0700 is what a session storage passes with; the rows that give one any bit for group
// or others expect a refusal.
Made folder(std::string path, fs::perms mode = fs::perms::owner_all) { return {std::move(path), "", mode, {}}; }
// The empty mode means no permissions at all, which has no effect, since make() never applies a
// mode to a link.
Made link(std::string path, std::string target) { return {std::move(path), std::move(target), {}, {}}; }
// A folder of another user's, as an empty mount point left by a disk unmounted is root's to a service's user.
Made othersFolder(std::string path, fs::perms mode) { return {std::move(path), "", mode, uid_t{65534}}; }
// An entry that is no folder: `type` as mknod takes it (a character device is one like /dev/null).
Made entry(std::string path, mode_t type) { return {std::move(path), "", fs::perms::owner_all, {}, type}; }

// A fresh data root in a temporary folder ({tmp}), with the default application folder ({app}) holding a package.
class FolderLayout {
public:
    // Planting the file also creates the folders above it, so {app} exists before a case's own
    // entries are made and the default package folder is never empty.
    FolderLayout() { plantFile(fs::path(app()) / "PublishedPackage" / "package.exe"); }

    // {app} stays the default application folder even in rows that set ApplicationFolder to
    // another one, so it does not follow the setting in paths or expected messages.
    std::string app() const { return environment_.applicationFolder(); }
    // One level above the data root, so that cases can put things beside it, such as {tmp}/disk.
    // This counts on a data root without a trailing separator, as parent_path() would then drop
    // only the separator.
    fs::path tmp() const { return fs::path(environment_.dataRoot()).parent_path(); }

    // The text with {app} and {tmp} put in.
    std::string expand(std::string text) const {
        // The first element spells out its type because the list's element type is deduced from
        // it; the second can then be a bare brace pair, with the path from tmp() converting to a
        // string.
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{app}", app()}, {"{tmp}", tmp()}}) {
            // The search goes on behind the inserted value, so a value that held the placeholder
            // itself could not loop forever. With /t/r/app for {app}, the text {app}/a/{app}
            // matches at 0, goes on from 8 and matches again at 11.
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    // Each folder with a file in it, so that a removal shows; links are made as they are, dangling or not. False when
    // this process may not make an entry (a device, unless it runs as root).
    bool make(const std::vector<Made>& entries) const {
        // Entries are made in the order listed, and missing parents become plain folders, so a
        // link must be listed before anything that is to lie behind it.
        for (const Made& entry : entries) {
            const fs::path path = expand(entry.path);
            if (entry.type != 0) {
                // mknod makes no missing parents, unlike plantFile in the next branch.
                fs::create_directories(path.parent_path());
                // The device number counts for device types alone; for a file, FIFO or socket
                // mknod ignores it, so 0 will do.
                const dev_t device = entry.type == S_IFCHR ? makedev(1, 3) : 0;
                // The mode argument carries the type bits and the permissions together. Any
                // failure ends the layout here, whatever its errno, and the entries after it are
                // not made.
                if (::mknod(path.c_str(), entry.type | 0600, device) != 0) {
                    return false;
                }
            } else if (entry.linkTarget.empty()) {
                // The file comes first: writing it brings the folder itself into being, and a mode
                // or owner set earlier could bar this process from writing there.
                plantFile(path / "kept");
                // Sets the whole mode, sticky and set-group-ID bits included, as 01777 and 02775
                // need. The umask, which cuts down what create_directories gives, plays no part
                // here.
                fs::permissions(path, entry.mode);
                if (entry.owner) {
                    // Comes after the mode, since without privilege a process cannot chmod a
                    // folder that is no longer its own. The group id -1 leaves the group as it is.
                    EXPECT_EQ(::chown(path.c_str(), *entry.owner, static_cast<gid_t>(-1)), 0) << path;
                }
            } else {
                fs::create_directories(path.parent_path());
                // The target is stored as text and not looked up, so a link to a missing folder or
                // onto itself is made without error. The refusals quote this text back, as in "a
                // symbolic link to {tmp}/gone".
                fs::create_symlink(expand(entry.linkTarget), path);
            }
        }
        return true;
    }

    // Starts at {tmp}, not {app}, so changes to folders outside the application folder show too.
    // It holds names only: a move or removal changes it, but new contents, modes or owners do not.
    std::set<std::string> listing() const { return treeListing(tmp()); }

private:
    // As a member it is built before the constructor's body runs, which already asks it for the
    // application folder.
    frame_test::FrameEnvironment environment_;
};

// The options take and return wide strings while the layout works in narrow ones; expected values
// pass through the same conversion as the settings, so the two can be compared directly.
std::wstring wide(const std::string& text) { return toWide(text); }

// One row of the table, filled by position, so a field added or moved here shifts every row. For a
// setting, {} leaves it unset while "" sets it to an empty value; the last three rows depend on
// that difference.
struct FolderCase {
    const char* name;
    // Empty where a rule can be shown on the path's text alone; only the default application
    // folder with its package exists then.
    std::vector<Made> layout;
    // The settings; nullopt: not set, so the default holds.
    std::optional<std::string> application;
    // When unset, the storage is SidStorage in the application folder, which is why rows without
    // this setting lay out their entries at {app}/SidStorage.
    std::optional<std::string> sessions;
    // When unset, the packages are in {app}/PublishedPackage, the folder the layout's constructor
    // plants, and the row "the packages" collides with it on purpose.
    std::optional<std::string> packages;
    // What the refusal holds; empty: the folders are accepted and a start on them works.
    std::vector<std::string> refusal;
};

// The session storage is moved aside and removed with its contents: a start refused by the folder settings looks at
// the files but changes nothing, and names the settings and values at fault. Every placement rule holds for the
// paths as text after normalisation and with their links resolved.
TEST(DataFoldersTest, FolderSettingsThatCouldCostDataAreRefused) {
    // 0755 lets group and others read and enter, enough to refuse a session storage. It gives them
    // no write bit (0755 & 022 is 0), so an application folder with this mode is accepted.
    const fs::perms open = fs::perms(0755);
    // Several rows come in pairs that mark a rule's edge. {app}/a/../Sessions normalises to
    // {app}/Sessions and passes, while {app}/a/../.. ends at the parent of {app} and is refused.
    // {app}Suffix/SidStorage begins with the same characters as {app} but is not inside it, so
    // whole path components must be compared. Packages under Data.stale-packages clash with the
    // names a storage Data is moved aside to, while Data.stalemate does not: the hyphen is part of
    // that pattern.
    const FolderCase cases[] = {
        // As text.
        {"a folder of its own", {}, {}, "{app}/Sessions", {}, {}},
        {"a trailing separator", {}, {}, "{app}/a/b/", {}, {}},
        {"a '..' that stays inside", {}, {}, "{app}/a/../Sessions", {}, {}},
        {"packages elsewhere", {}, {}, "{app}/Sessions", "{tmp}/precious/packages", {}},
        {"the application folder", {}, {}, "{app}", {}, {"SessionFolder {app} does not lie inside ApplicationFolder"}},
        {"it with a separator", {}, {}, "{app}/", {}, {"SessionFolder {app} does not lie inside ApplicationFolder"}},
        {"it with a '.'", {}, {}, "{app}/.", {}, {"SessionFolder {app} does not lie inside ApplicationFolder"}},
        {"a sibling", {}, {}, "{app}/../Other", {}, {"SessionFolder ", "ApplicationFolder {app}"}},
        {"a parent", {}, {}, "{app}/a/../..", {}, {"SessionFolder ", "ApplicationFolder {app}"}},
        {"the root folder", {}, {}, "/", {}, {"SessionFolder / does not lie inside ApplicationFolder {app}"}},
        {"outside", {}, {}, "{tmp}/precious", {}, {"SessionFolder {tmp}/precious does not lie inside"}},
        {"relative", {}, {}, "relative/SidStorage", {}, {"SessionFolder relative/SidStorage does not lie inside"}},
        {"a name's prefix", {}, {}, "{app}Suffix/SidStorage", {}, {"SessionFolder ", "ApplicationFolder "}},
        {"the packages", {}, {}, "{app}/PublishedPackage", {}, {"is, holds or lies inside PublishedPackageFolder"}},
        {"them, spelt another way",
         {},
         {},
         "{app}//PublishedPackage/",
         {},
         {"SessionFolder ", "PublishedPackageFolder"}},
        {"inside them", {}, {}, "{app}/PublishedPackage/inner", {}, {"SessionFolder ", "PublishedPackageFolder "}},
        {"holding them", {}, {}, "{app}/Data", "{app}/Data/packages", {"SessionFolder ", "PublishedPackageFolder "}},
        {"them in an aside name",
         {},
         {},
         "{app}/Data",
         "{app}/Data.stale-packages/in",
         {"PublishedPackageFolder {app}/Data.stale-packages/in lies where SessionFolder {app}/Data is moved aside"}},
        {"them beside the aside names", {}, {}, "{app}/Data", "{app}/Data.stalemate", {}},
        {"the lock file",
         {},
         {},
         "{app}/quillon.lock",
         {},
         {"SessionFolder {app}/quillon.lock is the file quillon.lock"}},
        {"the certificate",
         {},
         {},
         "{app}/fastcgi-cert.pem",
         {},
         {"SessionFolder {app}/fastcgi-cert.pem is the file fastcgi-cert.pem"}},
        {"the root as application folder",
         {},
         "/",
         "{app}/SidStorage",
         {},
         {"ApplicationFolder / is the root folder: the session storage in it is moved aside and removed"}},
        {"the root spelt another way", {}, "/..", "{app}/SidStorage", {}, {"ApplicationFolder / is the root folder"}},
        // With links resolved.
        {"a link to another disk that holds the packages",
         {folder("{tmp}/disk/store/pkg"), link("{app}/store", "{tmp}/disk/store")},
         {},
         "{app}/store/pkg",
         "{tmp}/disk/store/pkg",
         {"SessionFolder {app}/store/pkg ({tmp}/disk/store/pkg with its links resolved) does not lie inside "
          "ApplicationFolder {app}"}},
        {"a link onto the packages",
         {folder("{app}/Pub/pkg"), link("{app}/store", "{app}/Pub")},
         {},
         "{app}/store/pkg",
         "{app}/Pub/pkg",
         {"SessionFolder {app}/store/pkg ({app}/Pub/pkg with its links resolved) is, holds or lies inside "
          "PublishedPackageFolder {app}/Pub/pkg"}},
        {"packages through a link into the storage",
         {folder("{app}/Sessions"), link("{app}/plink", "{app}/Sessions")},
         {},
         "{app}/Sessions",
         "{app}/plink/pkg",
         {"PublishedPackageFolder {app}/plink/pkg ({app}/Sessions/pkg with its links resolved)"}},
        {"packages through a link into an aside name",
         {folder("{app}/Data.stale-1-0"), link("{app}/pk", "{app}/Data.stale-1-0")},
         {},
         "{app}/Data",
         "{app}/pk/in",
         {"PublishedPackageFolder {app}/pk/in ({app}/Data.stale-1-0/in with its links resolved) lies where"}},
        {"an application folder that leads to the root",
         {link("{tmp}/top", "/")},
         "{tmp}/top",
         "{tmp}/top/quillon-absent-storage",
         {},
         {"ApplicationFolder {tmp}/top (/ with its links resolved) is the root folder"}},
        {"an application folder on another disk",
         {folder("{tmp}/disk/app"), link("{tmp}/app", "{tmp}/disk/app")},
         "{tmp}/app",
         {},
         {},
         {}},
        {"a link and '..' that stay inside",
         {folder("{app}/deep/inner"), link("{app}/lnk", "{app}/deep/inner")},
         {},
         "{app}/lnk/../Sessions",
         {},
         {}},
        {"a storage behind a link inside",
         {folder("{app}/real"), link("{app}/store", "{app}/real")},
         {},
         "{app}/store/S",
         {},
         {}},
        {"a link loop on the way",
         {link("{app}/loop", "{app}/loop")},
         {},
         "{app}/loop/S",
         {},
         {"SessionFolder {app}/loop/S", "Too many levels of symbolic links"}},
        // What lies at the storage's path.
        {"a storage that is a link to another disk",
         {folder("{tmp}/disk/sessions"), link("{app}/Sessions", "{tmp}/disk/sessions")},
         {},
         "{app}/Sessions",
         {},
         {"SessionFolder {app}/Sessions is a symbolic link", "mount that disk at {app}/Sessions)"}},
        {"a storage that is a link inside",
         {folder("{app}/real"), link("{app}/SidStorage", "{app}/real")},
         {},
         {},
         {},
         {"SessionFolder {app}/SidStorage is a symbolic link"}},
        {"a dangling link", {link("{app}/SidStorage", "{tmp}/gone")}, {}, {}, {}, {"SidStorage is a symbolic link"}},
        {"a stale storage", {folder("{app}/SidStorage")}, {}, {}, {}, {}},
        // A killed quillon leaves only a folder at the storage's name: the start would move any other entry aside
        // and remove it.
        {"a storage that is a file",
         {entry("{app}/notes.txt", S_IFREG)},
         {},
         "{app}/notes.txt",
         {},
         {"SessionFolder {app}/notes.txt is a file, not a folder: a quillon that ended leaves only a folder there"}},
        {"a file at the default storage's name",
         {entry("{app}/SidStorage", S_IFREG)},
         {},
         {},
         {},
         {"SessionFolder {app}/SidStorage is a file, not a folder"}},
        {"a storage that is a FIFO",
         {entry("{app}/pipe", S_IFIFO)},
         {},
         "{app}/pipe",
         {},
         {"SessionFolder {app}/pipe is a FIFO, not a folder"}},
        {"a storage that is a socket",
         {entry("{app}/socket", S_IFSOCK)},
         {},
         "{app}/socket",
         {},
         {"SessionFolder {app}/socket is a socket, not a folder"}},
        {"a storage that is a device",
         {entry("{app}/null", S_IFCHR)},
         {},
         "{app}/null",
         {},
         {"SessionFolder {app}/null is a character device, not a folder"}},
        {"a storage that is a link to a file",
         {entry("{app}/notes.txt", S_IFREG), link("{app}/notes", "{app}/notes.txt")},
         {},
         "{app}/notes",
         {},
         {"SessionFolder {app}/notes is a symbolic link to a file ({app}/notes.txt), not a folder"}},
        {"a storage that is a link to a FIFO",
         {entry("{tmp}/pipe", S_IFIFO), link("{app}/pipe", "{tmp}/pipe")},
         {},
         "{app}/pipe",
         {},
         {"SessionFolder {app}/pipe is a symbolic link to a FIFO ({tmp}/pipe), not a folder"}},
        {"a shared folder named by mistake",
         {folder("{tmp}/home", open)},
         "{tmp}",
         "{tmp}/home",
         {},
         {"SessionFolder {tmp}/home is open to group or others (mode 0755)"}},
        {"group may enter", {folder("{app}/SidStorage", fs::perms(0710))}, {}, {}, {}, {"(mode 0710)"}},
        {"others may enter", {folder("{app}/SidStorage", fs::perms(0701))}, {}, {}, {}, {"(mode 0701)"}},
        {"group may list", {folder("{app}/SidStorage", fs::perms(0740))}, {}, {}, {}, {"(mode 0740)"}},
        {"everyone may write", {folder("{app}/SidStorage", fs::perms(01777))}, {}, {}, {}, {"(mode 1777)"}},
        {"an application folder everyone may write to, as /tmp",
         {folder("{tmp}/pub", fs::perms(01777))},
         "{tmp}/pub",
         {},
         {},
         {"ApplicationFolder {tmp}/pub is writable by others (mode 1777)"}},
        {"an application folder others may read", {folder("{tmp}/readable", open)}, "{tmp}/readable", {}, {}, {}},
        {"an application folder its group may write to, as a team's",
         {folder("{tmp}/team", fs::perms(02775))},
         "{tmp}/team",
         {},
         {},
         {"ApplicationFolder {tmp}/team is writable by its group (mode 2775)"}},
        {"an empty mount point a disk left, another user's",
         {othersFolder("{app}/Mount", open)},
         {},
         "{app}/Mount",
         {},
         {"SessionFolder {app}/Mount is open to group or others (mode 0755)",
          "nor is it quillon's user's, but uid 65534's",
          "mount it, its root owned by quillon's user and 0700; else remove the folder"}},
        // The files the application folder holds.
        {"packages at the certificate",
         {},
         {},
         {},
         "{app}/fastcgi-cert.pem",
         {"PublishedPackageFolder {app}/fastcgi-cert.pem is the file fastcgi-cert.pem of ApplicationFolder {app}"}},
        {"packages at the certificate's temporary name",
         {},
         {},
         {},
         "{app}/fastcgi-cert.pem.tmp",
         {"PublishedPackageFolder {app}/fastcgi-cert.pem.tmp is the file fastcgi-cert.pem.tmp"}},
        {"packages at the lock file",
         {},
         {},
         {},
         "{app}/quillon.lock",
         {"is the file quillon.lock of ApplicationFolder"}},
        {"packages inside the lock file",
         {},
         {},
         {},
         "{app}/quillon.lock/packages",
         {"PublishedPackageFolder {app}/quillon.lock/packages lies inside the file quillon.lock of ApplicationFolder"}},
        {"a storage at the certificate's temporary name",
         {},
         {},
         "{app}/fastcgi-cert.pem.tmp",
         {},
         {"SessionFolder {app}/fastcgi-cert.pem.tmp is the file fastcgi-cert.pem.tmp"}},
        {"a storage inside the certificate",
         {},
         {},
         "{app}/fastcgi-cert.pem/S",
         {},
         {"SessionFolder {app}/fastcgi-cert.pem/S lies inside the file fastcgi-cert.pem"}},
        // Links the rules cannot resolve, named for the setting they are in.
        {"an application folder that is a dangling link",
         {link("{tmp}/current", "{tmp}/gone")},
         "{tmp}/current",
         {},
         {},
         {"ApplicationFolder {tmp}/current is a symbolic link to {tmp}/gone that leads nowhere (No such file or "
          "directory)"}},
        {"an application folder that is a link loop",
         {link("{tmp}/loop", "{tmp}/loop")},
         "{tmp}/loop",
         {},
         {},
         {"ApplicationFolder {tmp}/loop is a symbolic link to {tmp}/loop that leads in a loop (Too many levels of "
          "symbolic links)"}},
        {"an application folder behind a dangling link",
         {link("{tmp}/release", "{tmp}/gone")},
         "{tmp}/release/app",
         {},
         {},
         {"ApplicationFolder {tmp}/release/app leads through {tmp}/release, which is a symbolic link to {tmp}/gone "
          "that leads nowhere"}},
        {"a package folder that is a dangling link",
         {link("{app}/Packages", "{tmp}/gone")},
         {},
         {},
         "{app}/Packages",
         {"PublishedPackageFolder {app}/Packages is a symbolic link to {tmp}/gone that leads nowhere"}},
        {"a package folder that is a link loop",
         {link("{app}/Packages", "{app}/Packages")},
         {},
         {},
         "{app}/Packages",
         {"PublishedPackageFolder {app}/Packages is a symbolic link to {app}/Packages that leads in a loop"}},
        // Control characters: a settings file with old Mac line ends is one line.
        {"a carriage return in the application folder",
         {},
         "{tmp}/Mac\rSessionFolder={tmp}/Mac/S",
         {},
         {},
         {"ApplicationFolder {tmp}/Mac\\rSessionFolder={tmp}/Mac/S holds a control character (\\r, a carriage "
          "return: a settings file with old Mac line ends"}},
        {"a tab in the session folder",
         {},
         {},
         "{app}/Sid\tStorage",
         {},
         {"SessionFolder {app}/Sid\\tStorage holds a control character (\\t, a tab)"}},
        {"an escape in the package folder",
         {},
         {},
         {},
         "{app}/Pack\x1B",
         {"PublishedPackageFolder {app}/Pack\\x1B holds a control character (\\x1B"}},
        // Empty values.
        {"no application folder", {}, "", {}, {}, {"ApplicationFolder is set to an empty value"}},
        {"no session folder", {}, {}, "", {}, {"SessionFolder is set to an empty value"}},
        {"no package folder", {}, {}, {}, "", {"PublishedPackageFolder is set to an empty value"}},
    };
    for (const FolderCase& c : cases) {
        // A new layout for each row, so neither a row's entries nor what an accepted row's owner
        // did can affect the next one.
        const FolderLayout layout;
        if (!layout.make(c.layout)) {
            // A printed note rather than GTEST_SKIP, which would return from the test and drop all
            // the rows after this one.
            std::printf("NOTE: the case \"%s\" is left out: this process may not make its entries\n", c.name);
            continue;
        }
        cgictl::Options options;
        // As in expand(), the first pair fixes the element type: a C string and an optional
        // string, into which the two bare pairs convert.
        for (const auto& [name, value] : {std::pair{"ApplicationFolder", c.application},
                                          {"SessionFolder", c.sessions},
                                          {"PublishedPackageFolder", c.packages}}) {
            // Tests whether the row has a value, not whether the text is empty, so "" does reach
            // the options and gets its own refusal.
            if (value) {
                options.set(name, wide(layout.expand(*value)));
            }
        }
        // Taken after the row's entries are made, so that the comparison at the end shows only
        // what the check itself did.
        const std::set<std::string> before = layout.listing();
        if (c.refusal.empty()) {
            // The owner is a temporary, so it is both started and destroyed within this statement.
            // The listing is not compared for accepted rows, since a start may rightly remove a
            // stale storage.
            EXPECT_NO_THROW(ApplicationFolderOwner{options}) << c.name;
            continue;
        }
        // The check itself, not the owner: a refusal that failed would have it lock and chmod the root folder.
        try {
            // The result is dropped, as only the exception matters here. An exception that is not
            // a runtime_error would leave the test body, and the remaining rows would not run.
            cgictl::checkedDataFolders(options);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // row, so the listing is still compared.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            for (const std::string& words : c.refusal) {
                // Each piece is looked for by itself, so their order in the message is not
                // checked. A control character is expected in escaped form: the setting holds one
                // carriage return byte, the message a backslash followed by an r.
                EXPECT_THAT(error.what(), HasSubstr(layout.expand(words))) << c.name;
            }
            // Also tells a refusal by the rules from a stray filesystem_error, which is a
            // runtime_error too and would be caught here, but would not end in these words.
            EXPECT_THAT(error.what(), EndsWith("; nothing was changed")) << c.name;
        }
        EXPECT_EQ(layout.listing(), before) << c.name;
    }
}

// A login makes its session's folder under the SessionFolder it reads: with a link followed by ".." in the typed
// value the kernel names another folder than the rules passed, so every later reader must get the checked one, or
// session files lie where neither the start's nor the stop's removal looks.
TEST(DataFoldersTest, EveryLaterReaderGetsTheCheckedFolders) {
    const FolderLayout layout;
    // Fatal, unlike the checks in the table: without the link the typed value below would no
    // longer name two different folders.
    ASSERT_TRUE(layout.make({folder("{app}/deep/inner"), link("{app}/lnk", "{app}/deep/inner")}));
    cgictl::Options options;
    // The doubled separator at the end makes the typed value differ from the settled one, so the
    // comparison below fails if the text is left as typed.
    options.set("ApplicationFolder", wide(layout.app() + "//"));
    // As text this is {app}/Sessions. The kernel follows lnk to {app}/deep/inner first, and its
    // ".." then leads to {app}/deep, so the same value opened as typed names {app}/deep/Sessions.
    options.set("SessionFolder", wide(layout.app() + "/lnk/../Sessions"));

    // Must run before the owner is made and before any reader asks: it puts the checked folders
    // back into the same options object, as the next two expectations show.
    cgictl::settleDataFolders(options);
    EXPECT_EQ(options.getApplicationFolder(), wide(layout.app()));
    EXPECT_EQ(options.getSessionFolder(), wide(layout.app() + "/Sessions"));
    {
        // Lives in a block of its own, so that its destructor, the stop, has run before the
        // listing below is taken.
        const ApplicationFolderOwner owner(options);
        // Goes by the options' value, as a login would, and not by the owner's sessionStorage();
        // otherwise the test could not notice the two naming different folders.
        plantFile(fs::path(toUtf8(options.getSessionFolder())) / "0123456789ABCDEF0123456789ABCDEF" / "upload");
        // Looks for the same file by the owner's path. Had the options kept the typed value, the
        // file would lie under {app}/deep/Sessions and be missing here.
        EXPECT_TRUE(fs::exists(owner.sessionStorage() / "0123456789ABCDEF0123456789ABCDEF" / "upload"));
    }
    // Walks everything under {tmp}, not just the storage, so a session folder left in another
    // place, such as {app}/deep/Sessions or a folder moved aside, is found as well.
    for (const std::string& path : layout.listing()) {
        EXPECT_THAT(path, testing::Not(HasSubstr("0123456789ABCDEF"))) << "a session's file outlived the stop";
    }
}

}  // namespace
