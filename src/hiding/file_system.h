// The file layer the operations, the window and the command-line tool touch files through, as the
// engine sees it; posix/files.h implements it.
// Its rules, so that a secret-keeping tool never clobbers, leaks or half-writes a file:
// - Only regular files are read, and never past a size limit given before reading.
// - A carrier is replaced through a symbolic link (the file it names changes, the link stays), only
//   when it is a regular file with one name; the new content goes to an anonymous temporary file in
//   the target's folder, is flushed, keeps owner, group, mode and ACL, and only then takes the old
//   one's place. No named file ever holds part of a carrier.
// - An erase overwrites the carrier's own bytes, so every name of the file and its blocks lose the data.
// - An output file is created without following links and replaces only a regular file, when asked.
// - A write stops, leaving nothing behind, when SIGINT, SIGTERM or SIGHUP has been caught
//   (posix/signals.h).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

enum class EntryKind { Missing, Regular, SymbolicLink, Folder, CharDevice, BlockDevice, Fifo, Socket, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    uint64_t links = 0;
    uint64_t device = 0, inode = 0;
    std::string error; // why it could not be examined, when kind is Missing for another reason than ENOENT
};

// "a folder", "a symbolic link", ... for messages.
std::string DescribeKind(EntryKind kind);

class FileSystem {
public:
    static constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

    virtual ~FileSystem() = default;
    // The length of the regular file path names (links followed), or nullopt with error set (no such
    // file, not a regular file, no access).
    virtual std::optional<int64_t> FileLength(const std::string& path, std::string& error) = 0;
    // Reads a regular file whole; refuses one larger than maxBytes before reading it.
    bool ReadWholeFile(const std::string& path, std::string& out, std::string& error, int64_t maxBytes = kNoLimit) {
        out.clear();
        return AppendWholeFile(path, out, error, maxBytes);
    }
    // The same onto the end of out, which is left as it was on failure: what a file is read into can
    // then be made large enough beforehand, with no second copy.
    virtual bool AppendWholeFile(const std::string& path, std::string& out, std::string& error,
                                 int64_t maxBytes = kNoLimit) = 0;

    // What is at path; followLinks = false looks at a link itself.
    virtual EntryInfo Examine(const std::string& path, bool followLinks) = 0;

    // Why the carrier at path cannot be changed, or "" when it can: not a regular file, not writable
    // by its owner or by this process, or in a folder that does not take the new file. The window's
    // read-only display and the operations use this one rule.
    virtual std::string CarrierReadOnlyReason(const std::string& path) = 0;
    // Why path cannot be replaced by ReplaceFile, or "" (a missing file can be created).
    virtual std::string ReplaceProblem(const std::string& path) = 0;

    // Replaces (or creates) the file path names with the pieces produce hands over; produce stops when
    // write returns false. Atomic: afterwards path is either unchanged or holds all pieces.
    using ChunkWriter = std::function<bool(std::string_view)>;
    using Producer = std::function<void(const ChunkWriter&)>;
    virtual bool ReplaceFile(const std::string& path, const Producer& produce, std::string& error) = 0;
    // Overwrites the regular file path names with the pieces, in place: same file, same blocks where the
    // file system allows; a longer old file has its tail overwritten before it is cut. Flushed before
    // it returns true.
    virtual bool OverwriteInPlace(const std::string& path, const Producer& produce, std::string& error) = 0;
    // Writes an output file: creates path (never through a link) or, with replaceRegular, replaces an
    // existing regular file atomically; anything else at path is refused.
    virtual bool WriteOutputFile(const std::string& path, std::string_view data, bool replaceRegular,
                                 std::string& error) = 0;
    // Writes into an existing character device or FIFO without replacing it.
    virtual bool WriteThrough(const std::string& path, std::string_view data, std::string& error) = 0;
    virtual bool DeleteFile(const std::string& path, std::string& error) = 0;

    // ReplaceFile with the whole content at once.
    bool WriteWholeFile(const std::string& path, std::string_view data, std::string& error) {
        return ReplaceFile(
            path, [&](const ChunkWriter& write) { write(data); }, error);
    }
};

} // namespace quillmark
