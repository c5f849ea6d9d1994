// The file layer against a real temporary folder: what it replaces, follows, refuses and leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "image_files.h"
#include "posix/files.h"
#include "posix/signals.h"

using namespace quillmark;
using namespace quillmark::testing;
namespace fs = std::filesystem;

namespace {

// Wraps one string as a producer that hands all of it to the writer in a single call and ignores
// the writer's answer; tests that need several pieces build their own producer.
FileSystem::Producer Pieces(const std::string& data) {
    return [data](const FileSystem::ChunkWriter& write) { write(data); };
}

// Uses lstat, so a symbolic link is described itself and not its target; when nothing stands at
// the path, the zero-filled struct comes back (mode and inode 0), which keeps before-and-after
// comparisons meaningful for a missing target.
struct stat Stat(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Making device nodes and giving files to another owner need effective user id 0, so the tests
// skip those parts without it.
bool Root() {
    return ::geteuid() == 0;
}

// What stands at "target" in a fresh folder before a write.
enum class Entry { Missing, Regular, LinkToRegular, DanglingLink, HardLinked, Fifo, Device, Folder, LinkToFolder };

// Builds the setup in d; "original" holds the old content where there is a regular file.
void Build(const TempDir& d, Entry s) {
    // Links below use the relative name "original", so they resolve inside the same temporary
    // folder wherever that folder lies.
    const std::string target = d / "target";
    switch (s) {
    case Entry::Missing:
        break;
    case Entry::Regular:
        WriteBytes(target, "old");
        break;
    case Entry::LinkToRegular:
        WriteBytes(d / "original", "old");
        fs::create_symlink("original", target);
        break;
    case Entry::DanglingLink:
        fs::create_symlink("nowhere", target);
        break;
    case Entry::HardLinked:
        WriteBytes(target, "old");
        // A second directory entry raises the link count to 2, which is what the "two names"
        // refusal is about.
        fs::create_hard_link(target, d / "other-name");
        break;
    case Entry::Fifo:
        // An ASSERT here ends only Build; the calling loop goes on to the write with whatever was
        // made.
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        break;
    case Entry::Device: // the null device's numbers, in our own folder
        ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        break;
    case Entry::Folder:
        fs::create_directory(target);
        break;
    case Entry::LinkToFolder:
        fs::create_directory(d / "original");
        fs::create_symlink("original", target);
        break;
    }
}

// Each case builds one kind of entry at "target", asks ReplaceFile to put "new" there, and checks
// the result, the refusal text, what stands at "target" afterwards and that the folder listing is
// unchanged.
TEST(FileLayer, ReplacingACarrier) {
    struct Case {
        const char* name;
        Entry setup;
        bool ok;
        const char* problem; // part of the refusal
    } cases[] = {
        {"a new file", Entry::Missing, true, ""},
        {"a regular file", Entry::Regular, true, ""},
        {"a link: the file it names changes", Entry::LinkToRegular, true, ""},
        {"a dangling link", Entry::DanglingLink, false, "symbolic link to a file that does not exist"},
        {"a file with two names", Entry::HardLinked, false, "2 names (hard links)"},
        {"a FIFO", Entry::Fifo, false, "named pipe (FIFO), not a regular file"},
        {"a device", Entry::Device, false, "a device, not a regular file"},
        {"a folder", Entry::Folder, false, "a folder, not a regular file"},
        {"a link to a folder", Entry::LinkToFolder, false, "a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Device nodes cannot be made without root, so that case is skipped, not failed.
        if (c.setup == Entry::Device && !Root()) continue;
        TempDir d;
        Build(d, c.setup);
        // Taken before the write, so any temporary entry left over afterwards shows up as a
        // difference in the final listing.
        const std::vector<std::string> before = ListTree(d.Path());
        // For refusals, mode and inode must match afterwards: the very same entry still stands,
        // not a lookalike made in its place.
        const struct stat old = Stat(d / "target");
        PosixFileSystem files;
        std::string error;
        EXPECT_EQ(files.ReplaceFile(d / "target", Pieces("new"), error), c.ok) << error;
        // For accepted cases problem is empty and finding an empty string yields position 0, so in
        // effect only the refusals' texts are checked.
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        const struct stat now = Stat(d / "target");
        if (!c.ok) {
            EXPECT_EQ(now.st_mode, old.st_mode);
            EXPECT_EQ(now.st_ino, old.st_ino);
            // A refused hard-linked file must also keep its content under its second name.
            if (c.setup == Entry::HardLinked) {
                EXPECT_EQ(ReadBytes(d / "other-name"), "old");
            }
        } else if (c.setup == Entry::LinkToRegular) {
            EXPECT_TRUE(S_ISLNK(now.st_mode));
            EXPECT_EQ(ReadBytes(d / "original"), "new");
        } else {
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(ReadBytes(d / "target"), "new");
        }
        std::vector<std::string> expected = before;
        // The folder was empty before a Missing case, so the new target is the only entry allowed
        // after it.
        if (c.setup == Entry::Missing) expected = {"target"};
        EXPECT_EQ(ListTree(d.Path()), expected); // no temporary file stays
    }
}

// First a path whose parent folder does not exist must fail with a message; then, for both
// temporary-file strategies, a failed write must leave "old" and no extra entry, and the same
// object must succeed once failures are off.
TEST(FileLayer, MissingFolderAndFailedWriteLeaveNothing) {
    TempDir d;
    PosixFileSystem files;
    std::string error;
    EXPECT_FALSE(files.ReplaceFile(d / "no-such-folder/target", Pieces("x"), error));
    EXPECT_FALSE(error.empty());
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "anonymous temporary");
        WriteBytes(d / "target", "old");
        files.forceNamedTemporary = named;
        // The 11-byte "new content" passes the 2-byte limit partway; setting -1 afterwards is
        // expected to let writes succeed again.
        files.failWritesAfterBytes = 2;
        EXPECT_FALSE(files.ReplaceFile(d / "target", Pieces("new content"), error));
        EXPECT_EQ(ReadBytes(d / "target"), "old");
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"target"});
        files.failWritesAfterBytes = -1;
        EXPECT_TRUE(files.ReplaceFile(d / "target", Pieces("new"), error)) << error;
        EXPECT_EQ(ReadBytes(d / "target"), "new");
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"target"});
    }
}

// The replacement must carry over mode 0640, owner, group and, where the file system takes one,
// the access list.
TEST(FileLayer, ReplacementKeepsOwnerGroupAndMode) {
    TempDir d;
    const std::string target = d / "target";
    WriteBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // As root the file goes to ids other than the process's own, so the owner checks can tell the
    // old owner from the one a freshly made file would get.
    if (Root()) {
        uid = 12345; // someone else's file
        gid = 23456;
        ASSERT_EQ(::chown(target.c_str(), uid, gid), 0);
    }
    // An access list naming user 65534: version 2, then (tag, permissions, id) entries.
    std::string acl;
    // Appends v lowest byte first, as many bytes as asked: put(2, 4) gives 02 00 00 00.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    // Each entry takes 8 bytes (2 tag, 2 permissions, 4 id), so five entries after the 4-byte
    // version make a 44-byte list.
    for (const auto& [tag, perm, id] : {std::tuple<uint32_t, uint32_t, uint32_t>{0x01, 6, ~0u},
                                        {0x02, 6, 65534},
                                        {0x04, 4, ~0u},
                                        {0x10, 4, ~0u},
                                        {0x20, 0, ~0u}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    // If the file system refuses the attribute, aclSet stays false and only mode and ownership are
    // checked.
    const bool aclSet = ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    PosixFileSystem files;
    std::string error;
    ASSERT_TRUE(files.ReplaceFile(target, Pieces("new"), error)) << error;
    const struct stat st = Stat(target);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    if (aclSet) {
        // Sixteen spare bytes let a longer stored list come back with its real length instead of
        // failing on a too-small buffer.
        std::string kept(acl.size() + 16, '\0');
        const ssize_t n = ::getxattr(target.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        EXPECT_EQ(n, static_cast<ssize_t>(acl.size()));
        // getxattr returns -1 on failure; resizing to 0 then makes the comparison fail instead of
        // using a negative size.
        kept.resize(n > 0 ? static_cast<size_t>(n) : 0);
        EXPECT_TRUE(kept == acl);
    }
}

// An empty reason means writable; a read-only mode and a FIFO give fixed sentences, and for a
// missing file only a non-empty reason is required.
TEST(FileLayer, ReadOnlyCarriers) {
    TempDir d;
    PosixFileSystem files;
    WriteBytes(d / "plain.bmp", "x");
    EXPECT_EQ(files.CarrierReadOnlyReason(d / "plain.bmp"), "");
    WriteBytes(d / "locked.bmp", "x");
    ::chmod((d / "locked.bmp").c_str(), 0444);
    EXPECT_EQ(files.CarrierReadOnlyReason(d / "locked.bmp"), "Its owner has made it read-only.");
    ASSERT_EQ(::mkfifo((d / "pipe.bmp").c_str(), 0600), 0);
    EXPECT_EQ(files.CarrierReadOnlyReason(d / "pipe.bmp"), "It is a named pipe (FIFO), not a regular file.");
    EXPECT_NE(files.CarrierReadOnlyReason(d / "missing.bmp"), "");
}

TEST(FileLayer, PiecesOfAnySizeArriveInOrder) {
    // Small pieces are gathered, large ones written as they come: mixed, the order must hold, both
    // when replacing and in place, and a write that fails inside a large piece changes nothing.
    std::string expected;
    std::vector<std::string> pieces;
    // Seven pieces, 470019 bytes in all, each filled with its own letter from 'a' to 'g', so any
    // reordering or dropped piece changes the content.
    for (size_t size : {10u, 100000u, 5u, 3u, 300000u, 70000u, 1u}) {
        pieces.emplace_back(size, static_cast<char>('a' + pieces.size()));
        expected += pieces.back();
    }
    // Stops handing out pieces as soon as the writer returns false.
    const FileSystem::Producer produce = [&](const FileSystem::ChunkWriter& write) {
        for (const std::string& p : pieces)
            if (!write(p)) return;
    };
    TempDir d;
    PosixFileSystem files;
    std::string error;
    WriteBytes(d / "target", "old");
    // Running totals are 10, 100010, 100015, 100018, then 400018, so byte 150000 falls inside the
    // fifth piece: the failure hits a large piece after four were accepted.
    files.failWritesAfterBytes = 150000;
    EXPECT_FALSE(files.ReplaceFile(d / "target", produce, error));
    EXPECT_EQ(ReadBytes(d / "target"), "old");
    files.failWritesAfterBytes = -1;
    ASSERT_TRUE(files.ReplaceFile(d / "target", produce, error)) << error;
    EXPECT_EQ(ReadBytes(d / "target"), expected);
    // The file already has the new length and holds only 'z', so any byte not rewritten would
    // show.
    WriteBytes(d / "in-place", std::string(expected.size(), 'z'));
    ASSERT_TRUE(files.OverwriteInPlace(d / "in-place", produce, error)) << error;
    EXPECT_EQ(ReadBytes(d / "in-place"), expected);
}

// Writing in place through a link or one of two names must keep the same inode, so every name sees
// the new bytes and the link stays a link.
TEST(FileLayer, ErasingOverwritesTheSameFile) {
    TempDir d;
    WriteBytes(d / "carrier", "0123456789");
    fs::create_hard_link(d / "carrier", d / "second-name");
    fs::create_symlink("carrier", d / "link");
    const ino_t inode = Stat(d / "carrier").st_ino;
    PosixFileSystem files;
    std::string error;
    ASSERT_TRUE(files.OverwriteInPlace(d / "link", Pieces("abcdefghij"), error)) << error;
    EXPECT_EQ(Stat(d / "carrier").st_ino, inode);
    EXPECT_EQ(ReadBytes(d / "second-name"), "abcdefghij");
    EXPECT_TRUE(S_ISLNK(Stat(d / "link").st_mode));
    // A shorter new content: the old tail is overwritten, then cut.
    ASSERT_TRUE(files.OverwriteInPlace(d / "carrier", Pieces("xyz"), error)) << error;
    EXPECT_EQ(ReadBytes(d / "second-name"), "xyz");
    EXPECT_EQ(ListTree(d.Path()), (std::vector<std::string>{"carrier", "link", "second-name"}));
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    // An in-place write refuses a FIFO.
    EXPECT_FALSE(files.OverwriteInPlace(d / "pipe", Pieces("x"), error));
}

// WriteOutputFile must create a regular file, or replace a regular one when replace is true; links
// of any kind, FIFOs, devices and folders are refused and left as they were.
TEST(FileLayer, OutputFiles) {
    struct Case {
        const char* name;
        Entry setup;
        bool replace;
        bool ok;
    } cases[] = {
        {"new", Entry::Missing, false, true},
        {"existing, not to be replaced", Entry::Regular, false, false},
        {"existing, replaced", Entry::Regular, true, true},
        {"a link is never followed", Entry::LinkToRegular, true, false},
        {"a dangling link is never followed", Entry::DanglingLink, true, false},
        {"a link to a folder", Entry::LinkToFolder, true, false},
        {"a FIFO", Entry::Fifo, true, false},
        {"a device", Entry::Device, true, false},
        {"a folder", Entry::Folder, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setup == Entry::Device && !Root()) continue;
        TempDir d;
        Build(d, c.setup);
        const std::vector<std::string> before = ListTree(d.Path());
        const struct stat old = Stat(d / "target");
        PosixFileSystem files;
        std::string error;
        EXPECT_EQ(files.WriteOutputFile(d / "target", "secret", c.replace, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(ReadBytes(d / "target"), "secret");
            EXPECT_TRUE(S_ISREG(Stat(d / "target").st_mode));
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(Stat(d / "target").st_mode, old.st_mode);
            EXPECT_EQ(ListTree(d.Path()), before);
            // Only the LinkToRegular setup has a regular "original"; its content must still be
            // "old", so the link was not written through.
            if (fs::is_regular_file(d / "original")) {
                EXPECT_EQ(ReadBytes(d / "original"), "old");
            }
        }
    }
}

// WriteThrough must write into an existing FIFO or character device without replacing it, and must
// refuse a plain file.
TEST(FileLayer, WritingThroughADeviceOrPipeKeepsIt) {
    TempDir d;
    PosixFileSystem files;
    std::string error;
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until a reader opens it, so this thread is what lets
    // WriteThrough proceed.
    std::thread reader([&] { received = ReadBytes(d / "pipe"); });
    EXPECT_TRUE(files.WriteThrough(d / "pipe", "text", error)) << error;
    reader.join();
    EXPECT_EQ(received, "text");
    EXPECT_TRUE(S_ISFIFO(Stat(d / "pipe").st_mode));
    if (Root()) {
        // A character device with the null device's numbers takes the text and discards it; the
        // node must still be a device afterwards.
        ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        EXPECT_TRUE(files.WriteThrough(d / "null", "text", error)) << error;
        EXPECT_TRUE(S_ISCHR(Stat(d / "null").st_mode));
    }
    WriteBytes(d / "plain", "old");
    EXPECT_FALSE(files.WriteThrough(d / "plain", "text", error));
    EXPECT_EQ(ReadBytes(d / "plain"), "old");
}

TEST(FileLayer, ReadingIsBoundedAndOnlyOfRegularFiles) {
    TempDir d;
    PosixFileSystem files;
    std::string out, error;
    WriteBytes(d / "small", "12345");
    EXPECT_TRUE(files.ReadWholeFile(d / "small", out, error, 5));
    EXPECT_EQ(out, "12345");
    // Five bytes pass a limit of 5 and fail a limit of 4, so the limit is inclusive, and the error
    // names it.
    EXPECT_FALSE(files.ReadWholeFile(d / "small", out, error, 4));
    EXPECT_EQ(error, "It is larger than 4 bytes.");
    // Without a limit: an empty file, and a file whose measured size says nothing of its content.
    WriteBytes(d / "empty", "");
    EXPECT_TRUE(files.ReadWholeFile(d / "empty", out, error));
    EXPECT_EQ(out, "");
    // A /proc file's measured size does not match its text, so this read must follow the data to
    // its end.
    EXPECT_TRUE(files.ReadWholeFile("/proc/self/status", out, error)) << error;
    EXPECT_NE(out.find("Pid:"), std::string::npos);
    // The limit still holds for such a file, whose text runs past 10 bytes.
    EXPECT_FALSE(files.ReadWholeFile("/proc/self/status", out, error, 10));
    // A FIFO without a writer would block a plain open.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(files.ReadWholeFile(d / "pipe", out, error));
    EXPECT_EQ(error, "It is a named pipe (FIFO), not a regular file.");
    // A folder is refused too.
    EXPECT_FALSE(files.ReadWholeFile(d.Path(), out, error));
    // FileLength also gives no value for a FIFO.
    EXPECT_FALSE(files.FileLength(d / "pipe", error).has_value());

    // Appending keeps what was there, and leaves it alone when the read fails, however far it got.
    out = "head:";
    EXPECT_TRUE(files.AppendWholeFile(d / "small", out, error, 5));
    EXPECT_EQ(out, "head:12345");
    // Four failures: too large by measured size, too large only once read, a FIFO, and a missing
    // file; each must leave out exactly as it was.
    for (const auto& [path, limit] : std::vector<std::pair<std::string, int64_t>>{
             {d / "small", 4}, {"/proc/self/status", 10}, {d / "pipe", FileSystem::kNoLimit}, {d / "none", 9}}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(files.AppendWholeFile(path, out, error, limit));
        EXPECT_EQ(out, "head:12345");
    }
    EXPECT_TRUE(files.AppendWholeFile("/proc/self/status", out, error)) << error;
    // Without a limit the /proc text, which starts with "Name:", is added after the earlier
    // content.
    EXPECT_TRUE(out.starts_with("head:12345Name:"));
}

// ReadFirstLine must return once a line end arrives on a pipe whose writer is still open, without
// waiting for end of file.
TEST(FileLayer, FirstLineDoesNotWaitForTheRest) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Fifteen bytes: "pass word", CR LF, then "more"; the expected line carries neither CR nor LF.
    ASSERT_EQ(::write(p[1], "pass word\r\nmore", 15), 15); // the writer stays open
    std::string line, error;
    EXPECT_TRUE(ReadFirstLine(p[0], line, 100, error));
    EXPECT_EQ(line, "pass word");
    ASSERT_EQ(::write(p[1], std::string(200, 'y').data(), 200), 200);
    // The limit of 100 makes the call fail without an end of line instead of blocking while the
    // writer stays open.
    EXPECT_FALSE(ReadFirstLine(p[0], line, 100, error)); // "more" and 200 bytes without an end
    ::close(p[0]);
    ::close(p[1]);
}

// POSIX access lists as the kernel stores them: a version, then (tag, permissions, id) entries.
std::string Acl(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
    // Same layout as the list built inline above: version 2, then entries written lowest byte
    // first, the char conversion keeping each low byte.
    std::string a;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            a += static_cast<char>(v >> (8 * i));
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return a;
}
// Tag values for the entries used below; kNoId marks entries that name no particular user or
// group.
constexpr uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF, kNobody = 65534;

// Returns the raw list, or an empty string when the file has none, the read fails, or the list
// exceeds 1024 bytes.
std::string AccessList(const std::string& path) {
    char buffer[1024];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A child process writes a large file and is hit by a signal after a few pieces; the folder must hold
// exactly what it held before, with the old content.
TEST(FileLayer, ASignalDuringAWriteLeavesNoEntryBehind) {
    struct Case {
        const char* name;
        int signal;
        bool named;   // no O_TMPFILE
        bool handled; // the command-line tool's handlers are installed
        bool inPlace; // an erase: the new content is complete before the first old byte is overwritten
    } cases[] = {
        {"SIGTERM, anonymous temporary", SIGTERM, false, false, false},
        {"SIGKILL, anonymous temporary", SIGKILL, false, false, false},
        {"SIGHUP, named temporary", SIGHUP, true, false, false},
        {"SIGINT, named temporary, caught", SIGINT, true, true, false},
        {"SIGTERM, anonymous temporary, caught", SIGTERM, false, true, false},
        {"SIGINT during an erase, caught", SIGINT, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string target = d / "carrier.bmp";
        WriteBytes(target, "old");
        // The signal hits only the forked child; the parent inspects the folder after the child
        // ends.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With the handlers installed the child is expected to see the write fail and exit
            // with 3; without them the signal ends it.
            if (c.handled) InstallCancelSignals();
            PosixFileSystem files;
            files.forceNamedTemporary = c.named;
            // Up to 32 pieces of 1 MiB; the signal is raised after the sixth accepted piece (i ==
            // 5), long before the last.
            const std::string piece(1 << 20, 's');
            const FileSystem::Producer produce = [&](const FileSystem::ChunkWriter& write) {
                for (int i = 0; i < 32 && write(piece); ++i)
                    if (i == 5) ::raise(c.signal);
            };
            std::string error;
            const bool ok =
                c.inPlace ? files.OverwriteInPlace(target, produce, error) : files.ReplaceFile(target, produce, error);
            ::_exit(ok ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.handled)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(ListTree(d.Path()), std::vector<std::string>{"carrier.bmp"});
        EXPECT_TRUE(ReadBytes(target) == "old"); // not the 32 MB it would have become
    }
}

} // namespace

// In a folder whose default ACL gives another user access, a replaced file keeps exactly the access it
// had: no ACL when it had none (so that user gains nothing), its own ACL when it had one.
TEST(FileLayer, ReplacementKeepsExactlyTheOldAccessList) {
    // The folder's default grants kNobody rwx; the file's own list grants that user only read.
    const std::string inherited =
        Acl({{kUserObj, 7, kNoId}, {kUser, 7, kNobody}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
    const std::string own =
        Acl({{kUserObj, 6, kNoId}, {kUser, 4, kNobody}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
    for (const bool hasOwn : {false, true}) {
        SCOPED_TRACE(hasOwn ? "its own ACL" : "no ACL");
        TempDir d;
        const std::string target = d / "target";
        WriteBytes(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        // The folder's default list doubles as a feature check: where the file system takes no
        // access lists, the test is skipped.
        if (::setxattr(d.Path().c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        if (hasOwn) ASSERT_EQ(::setxattr(target.c_str(), "system.posix_acl_access", own.data(), own.size(), 0), 0);
        PosixFileSystem files;
        std::string error;
        ASSERT_TRUE(files.ReplaceFile(target, Pieces("new"), error)) << error;
        EXPECT_EQ(ReadBytes(target), "new");
        // With no own list the replaced file must have none afterwards, even though the folder's
        // default would give one to a new file.
        EXPECT_EQ(AccessList(target), hasOwn ? own : "");
        EXPECT_EQ(Stat(target).st_mode & 07777, 0640u);
    }
}

// Paths are not shortened by their spelling: "w/link/../c.bmp" is the c.bmp beside the folder the link
// leads to, for the erase's in-place write as for a new output file.
TEST(FileLayer, DotDotAfterALinkMeansWhatTheKernelResolves) {
    // w/link leads to other/inner, so the kernel resolves w/link/.. to other, not to w.
    TempDir d;
    fs::create_directory(d / "w");
    fs::create_directory(d / "other");
    fs::create_directory(d / "other/inner");
    fs::create_symlink(d / "other/inner", d / "w/link");
    WriteBytes(d / "w/c.bmp", "w's");
    WriteBytes(d / "other/c.bmp", "other's");
    PosixFileSystem files;
    std::string error;
    // Shortened by spelling the path would be w/c.bmp; following the link first makes it
    // other/c.bmp, which alone must change.
    ASSERT_TRUE(files.OverwriteInPlace(d / "w/link/../c.bmp", Pieces("ERASED!"), error)) << error;
    EXPECT_EQ(ReadBytes(d / "other/c.bmp"), "ERASED!");
    EXPECT_EQ(ReadBytes(d / "w/c.bmp"), "w's");
    // The same resolution holds for creating a new output file.
    ASSERT_TRUE(files.WriteOutputFile(d / "w/link/../new.txt", "x", false, error)) << error;
    EXPECT_TRUE(fs::exists(d / "other/new.txt"));
    EXPECT_FALSE(fs::exists(d / "w/new.txt"));
}
