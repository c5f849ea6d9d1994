#include "posix/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "pictures/canvas.h"
#include "posix/signals.h"

namespace quillmark {

namespace {

constexpr size_t kPieceBuffer = size_t{1} << 20;
// A piece at least this large is written as it comes: copying it would only cost time and fresh memory.
constexpr size_t kPassThrough = size_t{64} << 10;
constexpr const char* kAclAttribute = "system.posix_acl_access";

std::string ErrnoText(int e) {
    return std::strerror(e);
}

std::string InterruptedText() {
    return "Interrupted by a signal; nothing was changed.";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISCHR(mode)) return EntryKind::CharDevice;
    if (S_ISBLK(mode)) return EntryKind::BlockDevice;
    if (S_ISFIFO(mode)) return EntryKind::Fifo;
    if (S_ISSOCK(mode)) return EntryKind::Socket;
    return EntryKind::Other;
}

std::string NotRegular(mode_t mode) {
    return "It is " + DescribeKind(KindOf(mode)) + ", not a regular file.";
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Opens a regular file for reading; a FIFO or device is refused without blocking on it.
int OpenRegularForReading(const std::string& path, struct stat& st, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegular(st.st_mode);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool WriteAll(int fd, const char* data, size_t size, int& err) {
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, std::min<size_t>(size - done, size_t{1} << 30));
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string RandomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    std::string s;
    for (unsigned char b : bytes)
        s += kLetters[b % (sizeof kLetters - 1)];
    return s;
}

// Where a link leads; "" when it leads nowhere.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return {};
    return buffer;
}

// A folder opened once: files are created, checked and replaced relative to it, so that a folder
// renamed or swapped for a link meanwhile changes nothing about where they go.
int OpenFolderDescriptor(const char* path, int at = AT_FDCWD) {
    int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may enter and write but not list is still usable through a path descriptor.
    if (fd < 0 && errno == EACCES) fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// What stands at name in the folder now, compared with what was there when the run looked:
// expected == nullptr means nothing was.
bool StillTheSame(int dir, const std::string& name, const FileIdentity* expected) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return expected == nullptr && errno == ENOENT;
    return expected != nullptr && FileIdentity{st.st_dev, st.st_ino} == *expected;
}

// The number of names the file at name in the folder has now, 0 when there is none.
nlink_t LinksAt(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_nlink : 0;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file was written since then: its size or its modification time moved.
bool WrittenSince(const struct stat& then, const struct stat& now) {
    return then.st_size != now.st_size || !SameTime(then.st_mtim, now.st_mtim);
}

// The file that a temporary file becomes: anonymous while it is written, so nothing named ever holds
// part of it; named (mode 0600, removed on a fatal signal) where the file system has no O_TMPFILE.
class TemporaryFile {
public:
    TemporaryFile(std::function<void(const char*)> step) : step_(std::move(step)) {}

    bool Open(int dir, bool forceNamed, std::string& error) {
        dir_ = dir;
        if (!forceNamed) {
            fd_.fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_.fd >= 0) return true;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                error = ErrnoText(errno);
                return false;
            }
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ".quillmark-" + RandomSuffix();
            fd_.fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_.fd >= 0) {
                name_ = std::move(name);
                guardPath_ = "/proc/self/fd/" + std::to_string(dir) + "/" + name_;
                guard_ = std::make_unique<TemporaryFileGuard>(guardPath_.c_str());
                return true;
            }
            if (errno != EEXIST) break;
        }
        error = ErrnoText(errno);
        return false;
    }

    int fd() const { return fd_.fd; }

    // Puts the finished file at name in the folder: in place of the file expected there (replace), or
    // only where nothing is (expected is null). When the name no longer leads to what the run saw,
    // nothing is replaced. Signals are held back meanwhile, so a caught signal either stops this
    // before the file is in place or finds it in place.
    // prepare runs last before the swap, to look at the old file as it is at that moment.
    using Prepare = std::function<bool(std::string& error)>;
    bool Publish(const std::string& name, const FileIdentity* expected, std::string& error,
                 const Prepare& prepare = nullptr) {
        if (::fsync(fd_.fd) != 0) {
            error = ErrnoText(errno);
            return false;
        }
        if (step_) step_("published");
        CancelSignalsBlocked blocked;
        if (CancelSignal() != 0) {
            error = InterruptedText();
            return false;
        }
        if (prepare && !prepare(error)) return false;
        if (!StillTheSame(dir_, name, expected)) {
            error = kChangedDuringRun;
            return false;
        }
        if (expected == nullptr) {
            // Only where nothing is: a name that appeared meanwhile is left alone.
            const bool ok = name_.empty() ? LinkInto(name, error)
                                          : ::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0;
            if (!ok) {
                if (errno == EEXIST)
                    error = kChangedDuringRun;
                else if (error.empty())
                    error = ErrnoText(errno);
                return false;
            }
            name_.clear();
        } else {
            // An anonymous file must take a name of its own before it can take the old one's place.
            if (name_.empty()) {
                std::string link = ".quillmark-" + RandomSuffix();
                if (!LinkInto(link, error)) return false;
                name_ = std::move(link);
            }
            if (!Exchange(name, *expected, error)) return false;
        }
        // The new file is in place; a folder that cannot be flushed (a path descriptor) is no failure.
        (void)::fsync(dir_);
        return true;
    }

    ~TemporaryFile() {
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }

private:
    bool LinkInto(const std::string& name, std::string& error) {
        if (::linkat(fd_.fd, "", dir_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        const int first = errno;
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_.fd);
        if (first != EEXIST && ::linkat(AT_FDCWD, proc.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (first == EEXIST) errno = EEXIST;
        error = ErrnoText(errno);
        return false;
    }

    // Swaps the new file with the old one in one step and then checks what it displaced: when that was
    // not the file the run opened (the name was changed after the check above), it is swapped back.
    bool Exchange(const std::string& name, const FileIdentity& expected, std::string& error) {
        if (::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                error = ErrnoText(errno);
                return false;
            }
            // No exchange on this file system: the check just made is the last word.
            if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0) {
                error = ErrnoText(errno);
                return false;
            }
            name_.clear();
            return true;
        }
        // What was displaced must be the file opened, and its only name must have been the one it left.
        const bool same = StillTheSame(dir_, name_, &expected);
        if (!same || LinksAt(dir_, name_) > 1) {
            error = same ? kLinkedDuringRun : kChangedDuringRun;
            // Swapped back, what stands at name_ is ours again and goes with the destructor. Should that
            // fail, name_ holds the other file: it is left there, never deleted.
            if (::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_EXCHANGE) != 0) name_.clear();
            return false;
        }
        ::unlinkat(dir_, name_.c_str(), 0); // the old file's name: its last one
        name_.clear();
        return true;
    }

    std::function<void(const char*)> step_;
    int dir_ = -1;
    std::string name_, guardPath_;
    Fd fd_;
    std::unique_ptr<TemporaryFileGuard> guard_;
};

// A carrier (or the place of its bitmap twin) as opened once: the folder it is in and its name there,
// found by following links at that moment, its descriptor and its facts.
class PosixOpenedFile final : public OpenedFile {
public:
    PosixOpenedFile(FileSystem& files, std::string path) : OpenedFile(std::move(path)), files_(files) {}
    bool IsOpen() const override { return dir.fd >= 0; }
    int Descriptor() const override { return fd.fd; }
    int64_t Size() const override { return fd.fd >= 0 ? static_cast<int64_t>(st.st_size) : 0; }
    int64_t ReadAt(int64_t offset, void* to, int64_t n) const override {
        n = std::clamp<int64_t>(Size() - offset, 0, n);
        int64_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd.fd, static_cast<char*>(to) + got, static_cast<size_t>(n - got), offset + got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            got += r;
        }
        return got;
    }
    bool Missing() const { return fd.fd < 0; }
    FileIdentity Identity() const { return {st.st_dev, st.st_ino}; }
    void Keep() { kept_ = std::make_unique<KeptInput>(files_, Identity()); }

    Fd beside;        // the folder the path named, as given (the file's own when its name is no link)
    Fd dir;           // the folder the file is in (links followed)
    std::string name; // its name there
    Fd fd;            // the file; -1 where nothing was (a twin still to be made)
    bool writable = false;
    struct stat st {};

private:
    FileSystem& files_;
    std::unique_ptr<KeptInput> kept_;
};

const PosixOpenedFile* Opened(const OpenedFile& file) {
    return file.IsOpen() ? dynamic_cast<const PosixOpenedFile*>(&file) : nullptr;
}

class PosixOpenedFolder final : public OpenedFolder {
public:
    using OpenedFolder::OpenedFolder;
    bool IsOpen() const override { return dir.fd >= 0; }
    Fd dir;
};

const PosixOpenedFolder* Opened(const OpenedFolder& folder) {
    return folder.IsOpen() ? dynamic_cast<const PosixOpenedFolder*>(&folder) : nullptr;
}

// Gives the new file the owner, group, mode and access list of the one it replaces (read through the
// old file's descriptor): its ACL when it has one, none when it has none, whatever the folder's default
// ACL gave the new file.
bool CarryOver(int fd, int from, const struct stat& st, std::string& error) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (st.st_uid != ::geteuid()) {
            error = "It belongs to another user, and replacing it would change its owner.";
            return false;
        }
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid); // a group the user is not in stays ours
    }
    std::string acl;
    const ssize_t size = ::fgetxattr(from, kAclAttribute, nullptr, 0);
    if (size > 0) {
        acl.resize(static_cast<size_t>(size));
        const ssize_t got = ::fgetxattr(from, kAclAttribute, acl.data(), acl.size());
        acl.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    if (acl.empty()) {
        if (::fremovexattr(fd, kAclAttribute) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
            error = "The access control list its folder gives new files could not be removed: " + ErrnoText(errno);
            return false;
        }
    } else if (::fsetxattr(fd, kAclAttribute, acl.data(), acl.size(), 0) != 0) {
        error = "Its access control list could not be kept: " + ErrnoText(errno);
        return false;
    }
    // After the list: with one, the mode's group bits become its mask, as the old file's were.
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

// The mode of a new file, and no access list beyond what the folder's default gives every new file.
bool NewFileAccess(int fd, std::string& error) {
    if (::fchmod(fd, NewFileMode()) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

} // namespace

// Collects the producer's pieces into large writes: a bitmap comes row by row, the disk wants megabytes.
struct PosixFileSystem::Sink {
    PosixFileSystem& fs;
    int fd;
    int64_t written = 0;
    int err = 0;
    bool interrupted = false;
    std::string buffer;
    int64_t kicked = 0; // bytes handed to the disk by sync_file_range

    bool Out(std::string_view data) {
        if (err != 0) return false;
        size_t size = data.size();
        if (fs.failWritesAfterBytes >= 0) {
            const int64_t room = std::max<int64_t>(0, fs.failWritesAfterBytes - written);
            if (static_cast<int64_t>(size) > room) {
                size = static_cast<size_t>(room);
                err = ENOSPC;
            }
        }
        int e = 0;
        if (!WriteAll(fd, data.data(), size, e)) err = e;
        written += static_cast<int64_t>(size);
        // Starts the disk on each megabyte as soon as it is written, so that the final sync finds most
        // of the file already there instead of all of it still to do. Only a hint: where the call
        // does not apply (a pipe, a device), nothing changes.
        if (err == 0 && written - kicked >= static_cast<int64_t>(kPieceBuffer)) {
            ::sync_file_range(fd, kicked, written - kicked, SYNC_FILE_RANGE_WRITE);
            kicked = written;
        }
        return err == 0;
    }

    bool Flush() {
        if (buffer.empty()) return err == 0;
        const bool ok = Out(buffer);
        buffer.clear();
        return ok;
    }

    bool Put(std::string_view piece) {
        if (err != 0 || interrupted) return false;
        if (CancelSignal() != 0) {
            interrupted = true;
            return false;
        }
        if (piece.size() >= kPassThrough) return (buffer.empty() || Flush()) && Out(piece);
        if (buffer.size() + piece.size() > kPieceBuffer && !Flush()) return false;
        if (buffer.capacity() == 0) buffer.reserve(kPieceBuffer);
        buffer.append(piece);
        return err == 0;
    }
};

bool PosixFileSystem::WritePieces(int fd, const Producer& produce, int64_t& written, std::string& error) {
    Sink sink{*this, fd, 0, 0, false, {}};
    produce([&](std::string_view piece) { return sink.Put(piece); });
    if (!sink.interrupted && CancelSignal() != 0) sink.interrupted = true;
    if (sink.interrupted) {
        error = InterruptedText();
        return false;
    }
    sink.Flush();
    written = sink.written;
    if (sink.err != 0) {
        error = ErrnoText(sink.err);
        return false;
    }
    return true;
}

std::optional<int64_t> PosixFileSystem::FileLength(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = ErrnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegular(st.st_mode);
        return std::nullopt;
    }
    return static_cast<int64_t>(st.st_size);
}

bool PosixFileSystem::AppendWholeFile(const std::string& path, std::string& out, std::string& error, int64_t maxBytes) {
    struct stat st {};
    Fd fd(OpenRegularForReading(path, st, error));
    if (fd.fd < 0) return false;
    return AppendFromDescriptor(fd.fd, out, error, maxBytes);
}

bool PosixFileSystem::AppendFromDescriptor(int descriptor, std::string& out, std::string& error, int64_t maxBytes) {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    Fd borrowed(descriptor);
    struct Release {
        Fd& fd;
        ~Release() { fd.release(); }
    } release{borrowed};
    Fd& fd = borrowed;
    const size_t base = out.size();
    auto fail = [&] {
        out.resize(base);
        return false;
    };
    auto tooLarge = [&] {
        error = "It is larger than " + std::to_string(maxBytes) + " bytes.";
        return fail();
    };
    if (st.st_size > maxBytes) return tooLarge();
    out.resize(base + static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (base + got == out.size()) {
            // The file may have grown since it was measured: a small read looks before room is made.
            char more[4096];
            // One byte beyond the limit shows a file that is too large; the limit may be INT64_MAX.
            const int64_t room = maxBytes - static_cast<int64_t>(got);
            const size_t want = room >= static_cast<int64_t>(sizeof more) ? sizeof more : static_cast<size_t>(room) + 1;
            const ssize_t r = ::read(fd.fd, more, want);
            if (r < 0) {
                if (errno == EINTR) continue;
                error = ErrnoText(errno);
                return fail();
            }
            if (r == 0) break;
            if (static_cast<int64_t>(got) + r > maxBytes) return tooLarge();
            out.append(more, static_cast<size_t>(r));
            got += static_cast<size_t>(r);
            continue;
        }
        const ssize_t r = ::read(fd.fd, out.data() + base + got, out.size() - base - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            error = ErrnoText(errno);
            return fail();
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(base + got);
    lastRead_ = {st.st_dev, st.st_ino};
    return true;
}

// What a stat call (result rc, filling st) found.
static EntryInfo EntryFrom(int rc, const struct stat& st) {
    EntryInfo info;
    if (rc != 0) {
        if (errno != ENOENT) info.error = ErrnoText(errno);
        return info;
    }
    info.kind = KindOf(st.st_mode);
    info.links = st.st_nlink;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

EntryInfo PosixFileSystem::Examine(const std::string& path, bool followLinks) {
    struct stat st {};
    return EntryFrom(followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), st);
}

std::string PosixFileSystem::CarrierReadOnlyReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrnoText(errno) + ".";
    if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
    // The owner's write permission counts even for root, who could write anyway: a file its owner
    // marked read-only stays so.
    if (!(st.st_mode & S_IWUSR)) return "Its owner has made it read-only.";
    if (::access(path.c_str(), W_OK) != 0) return "You have no permission to write it.";
    // A new carrier is put in place by a rename in the file's folder (a converted one beside the path).
    for (const std::string& folder : {FolderOf(Resolved(path)), FolderOf(path)})
        if (::access(folder.c_str(), W_OK | X_OK) != 0) return "Its folder does not let you save files in it.";
    return {};
}

std::string PosixFileSystem::ReplaceProblem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : ErrnoText(errno) + ".";
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
        return "It is a symbolic link to a file that does not exist.";
    if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
    if (st.st_nlink > 1)
        return "It has " + std::to_string(st.st_nlink) +
               " names (hard links); a new file would leave the other names with the old one. Copy it to a file "
               "of its own first.";
    return {};
}

bool PosixFileSystem::ReplaceFile(const std::string& path, const Producer& produce, std::string& error) {
    error = ReplaceProblem(path);
    if (!error.empty()) return false;
    const std::unique_ptr<OpenedFile> file = OpenCarrier(path, false);
    if (!Opened(*file)) {
        error = ErrnoText(errno);
        return false;
    }
    return ReplaceOpened(*file, produce, error);
}

bool PosixFileSystem::OverwriteInPlace(const std::string& path, const Producer& produce, std::string& error) {
    const std::unique_ptr<OpenedFile> file = OpenCarrier(path, true);
    const auto* f = Opened(*file);
    if (!f || f->Missing()) {
        // The reason the name could not be opened as a regular file.
        Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat st {};
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0)
            error = ErrnoText(errno);
        else
            error = S_ISREG(st.st_mode) ? ErrnoText(EACCES) : NotRegular(st.st_mode);
        return false;
    }
    return OverwriteOpened(*file, produce, error);
}

void PosixFileSystem::PinCarrier(const std::string& path, bool forWriting) {
    pinnedCarriers_.erase(path);
    pinnedCarriers_[path] = OpenCarrier(path, forWriting);
}

void PosixFileSystem::PinFolder(const std::string& path) {
    pinnedFolders_.erase(path);
    pinnedFolders_[path] = OpenFolder(path);
}

std::unique_ptr<OpenedFile> PosixFileSystem::OpenCarrier(const std::string& path, bool forWriting) {
    if (const auto pin = pinnedCarriers_.find(path); pin != pinnedCarriers_.end()) {
        auto file = std::make_unique<PosixOpenedFile>(*this, path);
        const auto* f = Opened(*pin->second);
        if (!f) return std::make_unique<OpenedFile>(path);
        file->beside.fd = ::fcntl(f->beside.fd, F_DUPFD_CLOEXEC, 0);
        file->dir.fd = ::fcntl(f->dir.fd, F_DUPFD_CLOEXEC, 0);
        file->fd.fd = f->fd.fd < 0 ? -1 : ::fcntl(f->fd.fd, F_DUPFD_CLOEXEC, 0);
        file->name = f->name;
        file->writable = f->writable && forWriting;
        file->st = f->st;
        if (file->beside.fd < 0 || file->dir.fd < 0 || (f->fd.fd >= 0 && file->fd.fd < 0))
            return std::make_unique<OpenedFile>(path);
        if (file->fd.fd >= 0) file->Keep();
        return file;
    }
    // The folder the path names is opened first, as the kernel resolves it; from now on only folder
    // descriptors and names inside them count.
    const size_t slash = path.rfind('/');
    const int beside = OpenFolderDescriptor(FolderOf(path).c_str());
    if (beside < 0) return std::make_unique<OpenedFile>(path);
    return OpenAt(beside, slash == std::string::npos ? path : path.substr(slash + 1), path, forWriting);
}

std::unique_ptr<OpenedFile> PosixFileSystem::OpenAt(int beside, const std::string& name, const std::string& path,
                                                    bool forWriting) {
    auto file = std::make_unique<PosixOpenedFile>(*this, path);
    file->beside.fd = beside;
    const auto byName = [&] { return std::make_unique<OpenedFile>(path); };
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return byName();
    struct stat st {};
    const bool present = ::fstatat(beside, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a name where nothing is (the twin still to be made) is opened without a file.
    if (!present && errno != ENOENT) return byName();
    if (present && S_ISLNK(st.st_mode)) {
        // A link is followed now, once: the file it leads to, in its own folder, is what the run uses.
        const std::string resolved = Resolved("/proc/self/fd/" + std::to_string(beside) + "/" + name);
        if (resolved.empty()) return byName(); // a link to nothing
        file->name = resolved.substr(resolved.rfind('/') + 1);
        file->dir.fd = OpenFolderDescriptor(FolderOf(resolved).c_str());
    } else {
        file->name = name;
        file->dir.fd = ::fcntl(beside, F_DUPFD_CLOEXEC, 0);
    }
    if (file->dir.fd < 0 || file->name.empty()) return byName();
    if (present) {
        constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        file->fd.fd = forWriting ? ::openat(file->dir.fd, file->name.c_str(), O_RDWR | kFlags) : -1;
        file->writable = file->fd.fd >= 0;
        if (file->fd.fd < 0) file->fd.fd = ::openat(file->dir.fd, file->name.c_str(), O_RDONLY | kFlags);
        if (file->fd.fd < 0 || ::fstat(file->fd.fd, &file->st) != 0 || !S_ISREG(file->st.st_mode)) return byName();
        ::fcntl(file->fd.fd, F_SETFL, ::fcntl(file->fd.fd, F_GETFL) & ~O_NONBLOCK);
        file->Keep();
    } else if (!StillTheSame(file->dir.fd, file->name, nullptr)) {
        return byName();
    }
    Step("opened");
    return file;
}

std::unique_ptr<OpenedFolder> PosixFileSystem::FolderOfOpened(const OpenedFile& file, const std::string& path) {
    const auto* f = Opened(file);
    if (!f || f->beside.fd < 0) return OpenFolder(path);
    auto folder = std::make_unique<PosixOpenedFolder>(path);
    folder->dir.fd = ::fcntl(f->beside.fd, F_DUPFD_CLOEXEC, 0);
    if (folder->dir.fd < 0) return std::make_unique<OpenedFolder>(path);
    return folder;
}

std::unique_ptr<OpenedFile> PosixFileSystem::OpenCarrierIn(const OpenedFolder& folder, const std::string& name) {
    const auto* f = Opened(folder);
    if (!f) return FileSystem::OpenCarrierIn(folder, name);
    const int beside = ::fcntl(f->dir.fd, F_DUPFD_CLOEXEC, 0);
    if (beside < 0) return std::make_unique<OpenedFile>(folder.Path() + name);
    return OpenAt(beside, name, folder.Path() + name, false);
}

std::string PosixFileSystem::OpenedReadOnlyReason(const OpenedFile& file) {
    const auto* f = Opened(file);
    if (!f || f->Missing()) return CarrierReadOnlyReason(file.Path());
    struct stat st {};
    if (::fstat(f->fd.fd, &st) != 0) return ErrnoText(errno) + ".";
    if (!(st.st_mode & S_IWUSR)) return "Its owner has made it read-only.";
    // The opened file itself, whatever its name means now.
    const std::string self = "/proc/self/fd/" + std::to_string(f->fd.fd);
    if (!f->writable) {
        const bool denied = ::access(self.c_str(), W_OK) != 0;
        // Without /proc, the name in the folder that was opened is asked instead.
        const bool noProc = denied && errno == ENOENT;
        if ((denied && !noProc) || (noProc && ::faccessat(f->dir.fd, f->name.c_str(), W_OK, 0) != 0))
            return "You have no permission to write it.";
    }
    // A new carrier is put in place by a rename in the file's folder (a converted one beside the path).
    if (::faccessat(f->dir.fd, ".", W_OK | X_OK, 0) != 0 || ::access(FolderOf(file.Path()).c_str(), W_OK | X_OK) != 0)
        return "Its folder does not let you save files in it.";
    return {};
}

std::string PosixFileSystem::OpenedReplaceProblem(const OpenedFile& file) {
    const auto* f = Opened(file);
    if (!f) return ReplaceProblem(file.Path());
    if (f->Missing()) return {};
    struct stat st {};
    if (::fstat(f->fd.fd, &st) != 0) return ErrnoText(errno) + ".";
    if (st.st_nlink > 1)
        return "It has " + std::to_string(st.st_nlink) +
               " names (hard links); a new file would leave the other names with the old one. Copy it to a file "
               "of its own first.";
    return {};
}

EntryInfo PosixFileSystem::ExamineOpened(const OpenedFile& file) {
    const auto* f = Opened(file);
    if (!f) return Examine(file.Path(), false);
    EntryInfo info;
    if (f->Missing()) return info;
    info.kind = EntryKind::Regular;
    info.links = f->st.st_nlink;
    info.device = f->st.st_dev;
    info.inode = f->st.st_ino;
    return info;
}

bool PosixFileSystem::ReplaceOpened(const OpenedFile& file, const Producer& produce, std::string& error) {
    const auto* f = Opened(file);
    if (!f) return ReplaceFile(file.Path(), produce, error);
    error = OpenedReplaceProblem(file);
    if (!error.empty()) return false;
    TemporaryFile temp(atStep);
    if (!temp.Open(f->dir.fd, forceNamedTemporary, error)) return false;
    int64_t written = 0;
    if (!WritePieces(temp.fd(), produce, written, error)) return false; // temp goes with anything thrown
    if (f->Missing()) {
        if (!NewFileAccess(temp.fd(), error)) return false;
        return temp.Publish(f->name, nullptr, error);
    }
    const FileIdentity identity = f->Identity();
    return temp.Publish(f->name, &identity, error, [&](std::string& why) {
        // The old file as it is now: another program's write is not undone, a new name not split off,
        // and the owner, mode and ACL it has now are the ones the new file takes.
        struct stat now {};
        if (::fstat(f->fd.fd, &now) != 0) {
            why = ErrnoText(errno);
            return false;
        }
        if (WrittenSince(f->st, now)) {
            why = kWrittenDuringRun;
            return false;
        }
        if (now.st_nlink > 1) {
            why = kLinkedDuringRun;
            return false;
        }
        if (!(now.st_mode & S_IWUSR)) {
            why = "Its owner made it read-only during the run; nothing was replaced.";
            return false;
        }
        return CarryOver(temp.fd(), f->fd.fd, now, why);
    });
}

bool PosixFileSystem::OverwriteOpened(const OpenedFile& file, const Producer& produce, std::string& error) {
    const auto* f = Opened(file);
    if (!f) return OverwriteInPlace(file.Path(), produce, error);
    if (f->Missing() || !f->writable) {
        error = ErrnoText(f->Missing() ? ENOENT : EACCES);
        return false;
    }
    const int fd = f->fd.fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (WrittenSince(f->st, st)) {
        error = "Another program wrote to it during the run; nothing was erased, so that its change is not undone.";
        return false;
    }
    // The whole new content first: a producer that gives up must not leave the file half overwritten.
    // An erased carrier keeps its size, so room for the old size is all it takes.
    // Kept in huge pages when large, like the canvas it comes from: 9,000 fresh pages for a 36 MB
    // carrier cost more than the write where page faults are slow.
    PixelBytes content;
    content.reserve(static_cast<size_t>(st.st_size));
    produce([&](std::string_view piece) {
        content.insert(content.end(), piece.begin(), piece.end());
        return CancelSignal() == 0;
    });
    const auto newSize = static_cast<off_t>(content.size());
    CancelSignalsBlocked blocked;
    if (CancelSignal() != 0) {
        error = InterruptedText();
        return false;
    }
    // Space for a longer file is claimed before any old byte is overwritten.
    if (newSize > st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP) {
        error = ErrnoText(errno);
        return false;
    }
    // The old tail beyond the new end is overwritten too before it is cut off.
    if (st.st_size > newSize) content.resize(static_cast<size_t>(st.st_size), 0);
    ::lseek(fd, 0, SEEK_SET);
    int64_t written = 0;
    const bool ok = WritePieces(
                        fd,
                        [&](const ChunkWriter& write) {
                            write(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
                        },
                        written, error) &&
                    (::fdatasync(fd) == 0 || (error = ErrnoText(errno), false)) &&
                    (st.st_size <= newSize ||
                     ((::ftruncate(fd, newSize) == 0 && ::fsync(fd) == 0) || (error = ErrnoText(errno), false)));
    // Written in place, the bytes that went out stay: the user must know the file is now part old, part new.
    if (!ok && written > 0)
        error += "\r\n\r\nPart of the file was already overwritten, so part of the hidden data may be gone and part "
                 "may remain. Erase it again once the problem is solved.";
    return ok;
}

bool PosixFileSystem::DeleteOpened(const OpenedFile& file, std::string& error) {
    const auto* f = Opened(file);
    if (!f || f->Missing()) {
        return FileSystem::DeleteOpened(file, error);
    }
    // The name is first moved aside to a name of the run's own: what is deleted then is what was checked,
    // whatever happens to the old name meanwhile.
    const std::string aside = ".quillmark-" + RandomSuffix();
    CancelSignalsBlocked blocked;
    if (::renameat2(f->dir.fd, f->name.c_str(), f->dir.fd, aside.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno == ENOENT ? "It was renamed or deleted during the run; it was not deleted." : ErrnoText(errno);
        return false;
    }
    Step("deleting");
    const FileIdentity opened = f->Identity();
    if (!StillTheSame(f->dir.fd, aside, &opened)) {
        // Another file had taken the name: it goes back, untouched.
        if (::renameat2(f->dir.fd, aside.c_str(), f->dir.fd, f->name.c_str(), RENAME_NOREPLACE) != 0)
            error = "Its name led to another file by then; that file was left under the name " + aside +
                    " beside it (its own name had been taken again meanwhile). Nothing was deleted.";
        else
            error = "It was changed during the run (renamed, replaced or linked elsewhere); it was not deleted.";
        return false;
    }
    if (::unlinkat(f->dir.fd, aside.c_str(), 0) != 0) {
        const int e = errno;
        (void)::renameat2(f->dir.fd, aside.c_str(), f->dir.fd, f->name.c_str(), RENAME_NOREPLACE);
        error = ErrnoText(e);
        return false;
    }
    (void)::fsync(f->dir.fd);
    return true;
}

bool PosixFileSystem::LockOpened(const OpenedFile& file, bool exclusive, std::string& error) {
    const auto* f = Opened(file);
    if (!f || f->Missing()) return true; // nothing there yet to hold
    const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // Another run's lock ends with it: a moment's wait covers one that is just saving.
    for (int waited = 0;; waited += 20) {
        if (::flock(f->fd.fd, how) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks (some network ones) cannot hold one: the run goes on unheld.
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return true;
            error = ErrnoText(errno);
            return false;
        }
        if (waited >= lockWaitMs || CancelSignal() != 0) {
            error = kCarrierBusy;
            return false;
        }
        ::usleep(20'000);
    }
}

std::unique_ptr<OpenedFolder> PosixFileSystem::OpenFolder(const std::string& path) {
    auto folder = std::make_unique<PosixOpenedFolder>(path);
    if (const auto pin = pinnedFolders_.find(path); pin != pinnedFolders_.end()) {
        const auto* f = Opened(*pin->second);
        if (f) folder->dir.fd = ::fcntl(f->dir.fd, F_DUPFD_CLOEXEC, 0);
        if (folder->dir.fd < 0) return std::make_unique<OpenedFolder>(path);
        return folder;
    }
    folder->dir.fd = OpenFolderDescriptor(path.empty() ? "." : path.c_str());
    if (folder->dir.fd < 0) return std::make_unique<OpenedFolder>(path);
    Step("opened");
    return folder;
}

EntryInfo PosixFileSystem::ExamineIn(const OpenedFolder& folder, const std::string& name) {
    const auto* f = Opened(folder);
    if (!f) return Examine(folder.Path() + name, false);
    struct stat st {};
    return EntryFrom(::fstatat(f->dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
}

bool PosixFileSystem::ReadWholeFileIn(const OpenedFolder& folder, const std::string& name, std::string& out,
                                      std::string& error, int64_t maxBytes) {
    const auto* f = Opened(folder);
    if (!f) return ReadWholeFile(folder.Path() + name, out, error, maxBytes);
    out.clear();
    Fd fd(::openat(f->dir.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegular(st.st_mode);
        return false;
    }
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
    return AppendFromDescriptor(fd.fd, out, error, maxBytes);
}

bool PosixFileSystem::WriteOutputFile(const std::string& path, std::string_view data, bool replaceRegular,
                                      std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::unique_ptr<OpenedFolder> folder = OpenFolder(FolderOf(path));
    if (!Opened(*folder)) {
        error = ErrnoText(errno);
        return false;
    }
    return WriteOutputFileIn(*folder, name, data, replaceRegular, error);
}

bool PosixFileSystem::WriteOutputFileIn(const OpenedFolder& folder, const std::string& name, std::string_view data,
                                        bool replaceRegular, std::string& error) {
    const auto* f = Opened(folder);
    if (!f) return WriteOutputFile(folder.Path() + name, data, replaceRegular, error);
    struct stat st {};
    Fd old;
    if (::fstatat(f->dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "Something of that name exists: " + DescribeKind(KindOf(st.st_mode)) +
                    ", which Quillmark does not replace.";
            return false;
        }
        if (IsKeptInput({st.st_dev, st.st_ino})) {
            error = "It is the carrier or another file this run reads, which Quillmark never replaces.";
            return false;
        }
        if (!replaceRegular) {
            error = ErrnoText(EEXIST);
            return false;
        }
        // Its access is read from the file itself (a file one may not read, through a path descriptor,
        // keeps its mode); a name that no longer leads to it is refused.
        old.fd = ::openat(f->dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (old.fd < 0 && errno == EACCES) old.fd = ::openat(f->dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat now {};
        if (old.fd < 0 || ::fstat(old.fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            error = kChangedDuringRun;
            return false;
        }
    } else if (errno != ENOENT) {
        error = ErrnoText(errno);
        return false;
    }
    TemporaryFile temp(atStep);
    if (!temp.Open(f->dir.fd, forceNamedTemporary, error)) return false;
    int64_t written = 0;
    if (!WritePieces(
            temp.fd(), [&](const ChunkWriter& write) { write(data); }, written, error))
        return false;
    if (old.fd < 0) {
        if (!NewFileAccess(temp.fd(), error)) return false;
        return temp.Publish(name, nullptr, error);
    }
    const FileIdentity identity{st.st_dev, st.st_ino};
    // The old file's owner, mode and ACL as they are when the new one takes its place.
    return temp.Publish(name, &identity, error, [&](std::string& why) {
        struct stat now {};
        if (::fstat(old.fd, &now) != 0) {
            why = ErrnoText(errno);
            return false;
        }
        return CarryOver(temp.fd(), old.fd, now, why);
    });
}

bool PosixFileSystem::WriteThrough(const std::string& path, std::string_view data, std::string& error) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = "It is " + DescribeKind(KindOf(st.st_mode)) + ", not a device or a named pipe.";
        return false;
    }
    int e = 0;
    if (!WriteAll(fd.fd, data.data(), data.size(), e)) {
        error = ErrnoText(e);
        return false;
    }
    return true;
}

PosixFileSystem& Files() {
    static PosixFileSystem fs;
    return fs;
}

bool ReadFirstLine(int fd, std::string& line, size_t maxBytes, std::string& error) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0) {
            if (errno == EINTR && CancelSignal() == 0) continue;
            error = errno == EINTR ? "Interrupted." : ErrnoText(errno);
            return false;
        }
        if (r == 0 || c == '\n') break;
        if (c == '\r') {
            // The LF of a CR LF is taken with it when it is already there; nothing is waited for.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) (void)::read(fd, &c, 1);
            break;
        }
        if (line.size() >= maxBytes) {
            error = "The line is longer than " + std::to_string(maxBytes) + " bytes.";
            return false;
        }
        line += c;
    }
    return true;
}

std::string FirstLineOf(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace quillmark
