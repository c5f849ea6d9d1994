/*
 * Carries out the POSIX side of whole-file access: length lookup, reading a file to its end,
 * atomic replacement and deletion. Both write methods go through WriteFileInPieces, which streams
 * the producer's pieces into a mkstemp file beside the target, gives it the right mode, flushes
 * it, closes it and renames it over the target. Any failure before the rename unlinks the
 * temporary file, so the target keeps its old contents. Errors come back as strerror text in
 * error.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark {

namespace {

std::string ErrnoText(int e) {
    return std::strerror(e);
}

// The temporary file is made in this folder so that it shares the target's file system and the
// rename can replace the target. For example, "a.bmp" gives ".", "/a.bmp" gives "/", and
// "x/y/a.bmp" gives "x/y".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

std::optional<int64_t> PosixFileSystem::FileLength(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = ErrnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "Not a regular file";
        return std::nullopt;
    }
    return static_cast<int64_t>(st.st_size);
}

bool PosixFileSystem::ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) ? ErrnoText(errno) : "Not a regular file";
        ::close(fd);
        return false;
    }
    out.clear();
    // The fstat size is only a first guess. Reading goes on until read returns 0, growing the
    // buffer by 64 KiB whenever it fills, and the result is then trimmed to the bytes actually
    // read. A 100-byte file fills the buffer, grows it to 65636, gets 0 on the next read and ends
    // at 100.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == out.size()) out.resize(out.size() + 65536); // the file may have grown
        const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            error = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    ::close(fd);
    return true;
}

bool PosixFileSystem::WriteWholeFile(const std::string& path, std::string_view data, std::string& error) {
    return WriteFileInPieces(
        path, [&](const ChunkWriter& write) { write(data); }, error);
}

bool PosixFileSystem::WriteFileInPieces(const std::string& path, const std::function<void(const ChunkWriter&)>& produce,
                                        std::string& error) {
    // mkstemp replaces the six X's in place, so temp then holds the real name used by the later
    // unlink and rename.
    std::string temp = FolderOf(path) + "/.quillmark-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(temp.c_str());
        error = ErrnoText(e);
        return false;
    };
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 less umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so the old mask is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // The mode is set before any data is written, so the renamed file never has mkstemp's
    // owner-only permissions.
    if (::fchmod(fd, mode) != 0) return fail(errno);

    size_t written = 0;
    int writeError = 0;
    try {
        produce([&](std::string_view data) {
            size_t done = 0;
            while (done < data.size() && writeError == 0) {
                // Each write call gets at most 1 MiB. With a byte limit set, chunks are cut to end
                // exactly at the limit, and the next pass reports ENOSPC. For example, a limit of
                // 1500 and one 4000-byte piece writes 1500 bytes and then fails.
                size_t chunk = std::min<size_t>(data.size() - done, size_t{1} << 20);
                if (failWritesAfterBytes >= 0) {
                    const auto limit = static_cast<size_t>(failWritesAfterBytes);
                    if (written >= limit) {
                        writeError = ENOSPC;
                        break;
                    }
                    chunk = std::min(chunk, limit - written);
                }
                const ssize_t w = ::write(fd, data.data() + done, chunk);
                if (w < 0) {
                    if (errno != EINTR) writeError = errno;
                    continue;
                }
                done += static_cast<size_t>(w);
                written += static_cast<size_t>(w);
            }
            // False tells the producer to stop; the error itself is handled after produce returns.
            return writeError == 0;
        });
    } catch (...) {
        // The producer gave up (too large, out of memory): no temporary file may stay behind.
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (writeError != 0) return fail(writeError);
    // The contents are flushed to disk before they replace the target.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        error = ErrnoText(e);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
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

} // namespace quillmark
