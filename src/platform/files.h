// Whole-file access for the operations. Writes go to a temporary file in the target's folder that is
// flushed and then renamed over the target, so a failed save never leaves a half-written carrier.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The file's length, or nullopt with error set (no such file, a folder, no access).
    virtual std::optional<int64_t> FileLength(const std::string& path, std::string& error) = 0;
    virtual bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) = 0;
    // Replaces path with data atomically; keeps an existing file's permissions.
    virtual bool WriteWholeFile(const std::string& path, std::string_view data, std::string& error) = 0;
    // The same, with the contents handed over in pieces by produce, which stops when write returns false:
    // a large bitmap then never exists twice in memory.
    using ChunkWriter = std::function<bool(std::string_view)>;
    virtual bool WriteFileInPieces(const std::string& path, const std::function<void(const ChunkWriter&)>& produce,
                                   std::string& error) {
        std::string all;
        produce([&](std::string_view piece) {
            all.append(piece);
            return true;
        });
        return WriteWholeFile(path, all, error);
    }
    virtual bool DeleteFile(const std::string& path, std::string& error) = 0;
};

class PosixFileSystem : public FileSystem {
public:
    std::optional<int64_t> FileLength(const std::string& path, std::string& error) override;
    bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) override;
    bool WriteWholeFile(const std::string& path, std::string_view data, std::string& error) override;
    bool WriteFileInPieces(const std::string& path, const std::function<void(const ChunkWriter&)>& produce,
                           std::string& error) override;
    bool DeleteFile(const std::string& path, std::string& error) override;

    // Makes the next writes fail once this many bytes have gone out (tests of a full disk); -1 = never.
    int64_t failWritesAfterBytes = -1;
};

// The process's file system.
FileSystem& Files();

} // namespace quillmark
