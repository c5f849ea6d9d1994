// The file layer the operations, the window and the command-line tool touch files through, as the
// engine sees it; posix/files.h implements it.
// Its rules, so that a secret-keeping tool never clobbers, leaks or half-writes a file:
// - Only regular files are read, and never past a size limit given before reading.
// - Each name is looked at once: a carrier is opened once, with the folder its path names, links
//   followed at that moment, and its facts, its decoding and its writes come from what was opened
//   (OpenedFile), never from the name again. Every file a run creates, replaces or deletes after that
//   is reached through a folder it opened then (the carrier's, the one beside it for a twin or an
//   extracted file, an output folder: OpenedFolder), by a name without a slash; paths are for messages.
// - One operation at a time on a carrier: a run that changes it holds an exclusive advisory lock on the
//   opened file, a read a shared one (LockOpened). Advisory: a program that takes no lock is not held
//   back by it, which is why a replacement also checks, at the last moment, that nobody wrote to the
//   file or gave it another name meanwhile, and takes its owner, mode and ACL as they are then.
// - A carrier is replaced through a symbolic link (the file it names changes, the link stays), only
//   when it is a regular file with one name; the new content goes to an anonymous temporary file in
//   the target's folder, is flushed, keeps owner, group, mode and exactly the old file's ACL (none
//   when it had none), and only then takes the old one's place, provided the name still leads to the
//   file that was opened. No named file ever holds part of a carrier.
// - An erase overwrites the carrier's own bytes, so every name of the file and its blocks lose the data.
// - An output file is created without following links and replaces only a regular file, when asked,
//   and never one that a run reads (KeptInput).
// - A write stops, leaving nothing behind, when SIGINT, SIGTERM or SIGHUP has been caught
//   (posix/signals.h).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/canvas.h"
#include "pictures/picture_checks.h"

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

// What the file system names a file by: the same device and inode are the same file.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Told when a name no longer leads to the file that was opened at the start of the run.
inline constexpr const char* kChangedDuringRun =
    "It was changed during the run (renamed, replaced or linked elsewhere); nothing was replaced.";
// Told when another program wrote to a carrier while the run had it decoded: replacing it would undo that.
inline constexpr const char* kWrittenDuringRun =
    "Another program wrote to it during the run; nothing was replaced, so that its change is not undone.";
// Told when a carrier got a second name during the run: the other name would keep the old picture.
inline constexpr const char* kLinkedDuringRun =
    "It was given another name (a hard link) during the run; nothing was replaced, so that no name keeps the "
    "old picture.";
// Told when another run holds the carrier.
inline constexpr const char* kCarrierBusy = "Another operation is changing this carrier; try again when it has ended.";

// A file a run opened once: the carrier, or where its bitmap twin goes. Everything the run does to it
// afterwards goes through this object. This base works by name alone (a file system without
// descriptors, or a name that could not be opened: the steps then look the name up as before and
// report what they find).
class OpenedFile : public ByteSource {
public:
    explicit OpenedFile(std::string path) : path_(std::move(path)) {}
    // The path as the user gave it, for messages and for the names beside it.
    const std::string& Path() const { return path_; }
    // True when the file was opened; false when the steps must go by name.
    virtual bool IsOpen() const { return false; }
    // Its POSIX descriptor (read-only, or read-write when opened for an erase), or -1.
    virtual int Descriptor() const { return -1; }
    int64_t Size() const override { return 0; }
    int64_t ReadAt(int64_t, void*, int64_t) const override { return -1; }
    // A picture a codec had to build whole while taking only the low bits, kept so that the next
    // decode of the same opened file takes it instead of decoding the file again.
    mutable CarrierCanvas keptPicture;

private:
    std::string path_;
};

// A folder opened once, into which extracted files are written by name relative to it.
class OpenedFolder {
public:
    explicit OpenedFolder(std::string path) : path_(std::move(path)) {}
    virtual ~OpenedFolder() = default;
    // The folder as given, ending in '/', for messages.
    const std::string& Path() const { return path_; }
    virtual bool IsOpen() const { return false; }

private:
    std::string path_;
};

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

    // The forms that work on what a run opened. Each base form goes by name (OpenedFile::Path), so a
    // file system that knows only names needs none of them.

    // Opens the carrier (or the place of its bitmap twin, which may be missing) once; never null.
    // forWriting also asks for write access, which an erase writes through.
    virtual std::unique_ptr<OpenedFile> OpenCarrier(const std::string& path, bool forWriting) {
        (void)forWriting;
        return std::make_unique<OpenedFile>(path);
    }
    virtual std::string OpenedReadOnlyReason(const OpenedFile& file) { return CarrierReadOnlyReason(file.Path()); }
    virtual std::string OpenedReplaceProblem(const OpenedFile& file) { return ReplaceProblem(file.Path()); }
    virtual EntryInfo ExamineOpened(const OpenedFile& file) { return Examine(file.Path(), false); }
    // Replaces the opened file (or creates it where it was missing) only while its name still leads to
    // what was opened (or still to nothing); otherwise nothing changes and error says so.
    virtual bool ReplaceOpened(const OpenedFile& file, const Producer& produce, std::string& error) {
        return ReplaceFile(file.Path(), produce, error);
    }
    // Overwrites the opened file in place, through its own descriptor.
    virtual bool OverwriteOpened(const OpenedFile& file, const Producer& produce, std::string& error) {
        return OverwriteInPlace(file.Path(), produce, error);
    }
    // Deletes the opened file (where a link given as its name leads: the link stays), through the folder
    // opened with it, only when the name there still leads to that very file; otherwise nothing is
    // deleted and error says so.
    // A file system that knows only names cannot be sure what a name leads to by now: it deletes nothing.
    virtual bool DeleteOpened(const OpenedFile& file, std::string& error) {
        (void)file;
        error = "Quillmark cannot be sure what its name leads to now; it was not deleted.";
        return false;
    }
    // Takes the run's advisory lock on the opened carrier: exclusive for a run that changes it, shared
    // for a read. Waits a moment for another run to end; false with kCarrierBusy when it does not.
    virtual bool LockOpened(const OpenedFile& file, bool exclusive, std::string& error) {
        (void)file, (void)exclusive, (void)error;
        return true;
    }

    // Opens an output folder once (a link given as the folder is followed now, once); never null.
    virtual std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) {
        return std::make_unique<OpenedFolder>(path);
    }
    // The folder the carrier's path named when it was opened (path: that folder, ending in '/', for
    // messages): where files beside the carrier go, whatever the folder's name leads to by then.
    virtual std::unique_ptr<OpenedFolder> FolderOfOpened(const OpenedFile& file, const std::string& path) {
        (void)file;
        return OpenFolder(path);
    }
    // Opens the file called name in the folder (a twin, which may be missing), as OpenCarrier would open
    // folder.Path() + name, but through the folder that was opened.
    virtual std::unique_ptr<OpenedFile> OpenCarrierIn(const OpenedFolder& folder, const std::string& name) {
        return OpenCarrier(folder.Path() + name, false);
    }
    // What is at name inside the folder (links not followed).
    virtual EntryInfo ExamineIn(const OpenedFolder& folder, const std::string& name) {
        return Examine(folder.Path() + name, false);
    }
    virtual bool ReadWholeFileIn(const OpenedFolder& folder, const std::string& name, std::string& out,
                                 std::string& error, int64_t maxBytes = kNoLimit) {
        return ReadWholeFile(folder.Path() + name, out, error, maxBytes);
    }
    // WriteOutputFile for name inside the folder.
    virtual bool WriteOutputFileIn(const OpenedFolder& folder, const std::string& name, std::string_view data,
                                   bool replaceRegular, std::string& error) {
        return WriteOutputFile(folder.Path() + name, data, replaceRegular, error);
    }

    // The files a run reads and must never replace with an output, whatever the output's name.
    bool IsKeptInput(const FileIdentity& id) const;

private:
    friend class KeptInput;
    std::vector<FileIdentity> keptInputs_;
};

// While it lives, the file system's outputs never replace this file (an input of the running run).
class KeptInput {
public:
    KeptInput(FileSystem& files, const FileIdentity& id);
    ~KeptInput();
    KeptInput(const KeptInput&) = delete;
    KeptInput& operator=(const KeptInput&) = delete;

private:
    FileSystem& files_;
    FileIdentity id_;
};

} // namespace quillmark
