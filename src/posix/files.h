// The file layer on POSIX: the rules it keeps are stated in hiding/file_system.h.
#pragma once

#include <cstddef>
#include <cstdint>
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
    bool DeleteFile(const std::string& path, std::string& error) override;

    // Makes the next writes fail once this many bytes have gone out (tests of a full disk); -1 = never.
    int64_t failWritesAfterBytes = -1;
    // Uses a named temporary file (mode 0600, removed on SIGINT, SIGTERM and SIGHUP) as on file systems
    // without anonymous temporary files.
    bool forceNamedTemporary = false;

private:
    struct Sink;
    bool WritePieces(int fd, const Producer& produce, int64_t& written, std::string& error);
};

// The process's file system.
FileSystem& Files();

// Reads the first line (without its CR or LF) from a file descriptor that may be a pipe or a terminal,
// byte by byte so that nothing after the line is consumed or waited for; at most maxBytes.
// False on a read error, on an interruption, or when the line is longer than maxBytes.
bool ReadFirstLine(int fd, std::string& line, size_t maxBytes, std::string& error);

} // namespace quillmark
