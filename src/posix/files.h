// The file layer on POSIX: the rules it keeps are stated in hiding/file_system.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hiding/file_system.h"

namespace quillmark {

class PosixFileSystem : public FileSystem {
public:
    std::optional<int64_t> FileLength(const std::string& path, std::string& error) override;
    bool AppendWholeFile(const std::string& path, std::string& out, std::string& error,
                         int64_t maxBytes = kNoLimit) override;
    EntryInfo Examine(const std::string& path, bool followLinks) override;
    std::string CarrierReadOnlyReason(const std::string& path) override;
    std::string ReplaceProblem(const std::string& path) override;
    bool ReplaceFile(const std::string& path, const Producer& produce, std::string& error) override;
    bool OverwriteInPlace(const std::string& path, const Producer& produce, std::string& error) override;
    bool WriteOutputFile(const std::string& path, std::string_view data, bool replaceRegular,
                         std::string& error) override;
    bool WriteThrough(const std::string& path, std::string_view data, std::string& error) override;

    std::unique_ptr<OpenedFile> OpenCarrier(const std::string& path, bool forWriting) override;
    std::string OpenedReadOnlyReason(const OpenedFile& file) override;
    std::string OpenedReplaceProblem(const OpenedFile& file) override;
    EntryInfo ExamineOpened(const OpenedFile& file) override;
    bool ReplaceOpened(const OpenedFile& file, const Producer& produce, std::string& error) override;
    bool OverwriteOpened(const OpenedFile& file, const Producer& produce, std::string& error) override;
    bool DeleteOpened(const OpenedFile& file, std::string& error) override;
    bool LockOpened(const OpenedFile& file, bool exclusive, std::string& error) override;
    std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) override;
    std::unique_ptr<OpenedFolder> FolderOfOpened(const OpenedFile& file, const std::string& path) override;
    std::unique_ptr<OpenedFile> OpenCarrierIn(const OpenedFolder& folder, const std::string& name) override;
    EntryInfo ExamineIn(const OpenedFolder& folder, const std::string& name) override;
    bool ReadWholeFileIn(const OpenedFolder& folder, const std::string& name, std::string& out, std::string& error,
                         int64_t maxBytes = kNoLimit) override;
    bool WriteOutputFileIn(const OpenedFolder& folder, const std::string& name, std::string_view data,
                           bool replaceRegular, std::string& error) override;

    // Opens a carrier or an output folder the user named now, at the start of a run: every later
    // OpenCarrier or OpenFolder of the same path gets what was opened here, not what the name means
    // by then.
    void PinCarrier(const std::string& path, bool forWriting);
    void PinFolder(const std::string& path);

    // The file the last successful read came from, so that a caller can keep it from being replaced.
    FileIdentity LastRead() const { return lastRead_; }

    // Called at the steps of a run where another program could change a name meanwhile (tests swap
    // names here): "opened" after a carrier or folder was opened, "published" just before a finished
    // file takes a name, "deleting" once a file to delete has been moved aside.
    std::function<void(const char* step)> atStep;

    // How long LockOpened waits for another run's lock before it gives up.
    int lockWaitMs = 1000;

    // Makes the next writes fail once this many bytes have gone out (tests of a full disk); -1 = never.
    int64_t failWritesAfterBytes = -1;
    // Uses a named temporary file (mode 0600, removed on SIGINT, SIGTERM and SIGHUP) as on file systems
    // without anonymous temporary files.
    bool forceNamedTemporary = false;

private:
    struct Sink;
    // Opens name in the folder beside (a descriptor it takes over) for a carrier named path.
    std::unique_ptr<OpenedFile> OpenAt(int beside, const std::string& name, const std::string& path, bool forWriting);
    bool WritePieces(int fd, const Producer& produce, int64_t& written, std::string& error);
    bool AppendFromDescriptor(int fd, std::string& out, std::string& error, int64_t maxBytes);
    void Step(const char* step) {
        if (atStep) atStep(step);
    }
    FileIdentity lastRead_;
    std::map<std::string, std::shared_ptr<OpenedFile>> pinnedCarriers_;
    std::map<std::string, std::shared_ptr<OpenedFolder>> pinnedFolders_;
};

// The process's file system.
PosixFileSystem& Files();

// Reads the first line from a file descriptor that may be a pipe or a terminal, byte by byte so that
// nothing after the line is waited for; at most maxBytes. The line ends at the first CR or LF, as
// FirstLineOf has it: the same bytes give the same line from a file, a pipe or a terminal. After a CR,
// one byte already waiting is taken too (the LF of a CR LF).
// False on a read error, on an interruption, or when the line is longer than maxBytes.
bool ReadFirstLine(int fd, std::string& line, size_t maxBytes, std::string& error);
// The first line of text: up to the first CR or LF.
std::string FirstLineOf(const std::string& text);

} // namespace quillmark
