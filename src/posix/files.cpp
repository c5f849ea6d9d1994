#include "posix/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "hiding/canvas.h"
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

// The file that a temporary file becomes: anonymous while it is written, so nothing named ever holds
// part of it; named (mode 0600, removed on a fatal signal) where the file system has no O_TMPFILE.
class TemporaryFile {
public:
    bool Open(const std::string& folder, bool forceNamed, std::string& error) {
        folder_ = folder;
        if (!forceNamed) {
            fd_.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_.fd >= 0) return true;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                error = ErrnoText(errno);
                return false;
            }
        }
        name_ = folder + "/.quillmark-XXXXXX";
        fd_.fd = ::mkstemp(name_.data());
        if (fd_.fd < 0) {
            error = ErrnoText(errno);
            name_.clear();
            return false;
        }
        guard_ = std::make_unique<TemporaryFileGuard>(name_.c_str());
        return true;
    }

    int fd() const { return fd_.fd; }

    // Puts the finished file at target, replacing what is there (replace) or only where nothing is.
    // Signals are held back meanwhile, so a caught signal either stops this before the file is in place
    // or finds it in place.
    bool Publish(const std::string& target, bool replace, std::string& error) {
        if (::fsync(fd_.fd) != 0) {
            error = ErrnoText(errno);
            return false;
        }
        CancelSignalsBlocked blocked;
        if (CancelSignal() != 0) {
            error = InterruptedText();
            return false;
        }
        if (!name_.empty()) {
            const int r = replace ? ::rename(name_.c_str(), target.c_str())
                                  : ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (r != 0) {
                error = ErrnoText(errno);
                return false;
            }
            name_.clear();
        } else {
            const std::string link = replace ? folder_ + "/.quillmark-" + RandomSuffix() : target;
            if (!LinkInto(link, error)) return false;
            if (replace && ::rename(link.c_str(), target.c_str()) != 0) {
                error = ErrnoText(errno);
                ::unlink(link.c_str());
                return false;
            }
        }
        Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd >= 0) ::fsync(dir.fd);
        return true;
    }

    ~TemporaryFile() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

private:
    bool LinkInto(const std::string& path, std::string& error) {
        if (::linkat(fd_.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_.fd);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        error = ErrnoText(errno);
        return false;
    }

    std::string folder_, name_;
    Fd fd_;
    std::unique_ptr<TemporaryFileGuard> guard_;
};

// Gives the new file the owner, group, mode and access list of the one it replaces.
bool CarryOver(int fd, const std::string& from, const struct stat& st, std::string& error) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (st.st_uid != ::geteuid()) {
            error = "It belongs to another user, and replacing it would change its owner.";
            return false;
        }
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid); // a group the user is not in stays ours
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    const ssize_t size = ::getxattr(from.c_str(), kAclAttribute, nullptr, 0);
    if (size > 0) {
        std::string acl(static_cast<size_t>(size), '\0');
        const ssize_t got = ::getxattr(from.c_str(), kAclAttribute, acl.data(), acl.size());
        if (got > 0 && ::fsetxattr(fd, kAclAttribute, acl.data(), static_cast<size_t>(got), 0) != 0) {
            error = "Its access control list could not be kept: " + ErrnoText(errno);
            return false;
        }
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
    return true;
}

EntryInfo PosixFileSystem::Examine(const std::string& path, bool followLinks) {
    EntryInfo info;
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        if (errno != ENOENT) info.error = ErrnoText(errno);
        return info;
    }
    info.kind = KindOf(st.st_mode);
    info.links = st.st_nlink;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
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
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const std::string target = exists ? Resolved(path) : path;
    if (target.empty()) {
        error = ErrnoText(errno);
        return false;
    }
    TemporaryFile temp;
    if (!temp.Open(FolderOf(target), forceNamedTemporary, error)) return false;
    int64_t written = 0;
    if (!WritePieces(temp.fd(), produce, written, error)) return false; // temp goes with anything thrown
    if (exists) {
        if (!CarryOver(temp.fd(), target, st, error)) return false;
    } else if (::fchmod(temp.fd(), NewFileMode()) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return temp.Publish(target, true, error);
}

bool PosixFileSystem::OverwriteInPlace(const std::string& path, const Producer& produce, std::string& error) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = NotRegular(st.st_mode);
        return false;
    }
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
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
    if (newSize > st.st_size && ::fallocate(fd.fd, FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP) {
        error = ErrnoText(errno);
        return false;
    }
    // The old tail beyond the new end is overwritten too before it is cut off.
    if (st.st_size > newSize) content.resize(static_cast<size_t>(st.st_size), 0);
    int64_t written = 0;
    if (!WritePieces(
            fd.fd,
            [&](const ChunkWriter& write) {
                write(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
            },
            written, error))
        return false;
    if (::fdatasync(fd.fd) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    if (st.st_size > newSize && (::ftruncate(fd.fd, newSize) != 0 || ::fsync(fd.fd) != 0)) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool PosixFileSystem::WriteOutputFile(const std::string& path, std::string_view data, bool replaceRegular,
                                      std::string& error) {
    struct stat st {};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode)) {
            error = "Something of that name exists: " + DescribeKind(KindOf(st.st_mode)) +
                    ", which Quillmark does not replace.";
            return false;
        }
        if (!replaceRegular) {
            error = ErrnoText(EEXIST);
            return false;
        }
    } else if (errno != ENOENT) {
        error = ErrnoText(errno);
        return false;
    }
    TemporaryFile temp;
    if (!temp.Open(FolderOf(path), forceNamedTemporary, error)) return false;
    int64_t written = 0;
    if (!WritePieces(
            temp.fd(), [&](const ChunkWriter& write) { write(data); }, written, error))
        return false;
    if (exists) {
        if (!CarryOver(temp.fd(), path, st, error)) return false;
    } else if (::fchmod(temp.fd(), NewFileMode()) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return temp.Publish(path, exists, error);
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

bool PosixFileSystem::DeleteFile(const std::string& path, std::string& error) {
    if (::unlink(path.c_str()) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

FileSystem& Files() {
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
        if (line.size() >= maxBytes) {
            error = "The line is longer than " + std::to_string(maxBytes) + " bytes.";
            return false;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

} // namespace quillmark
