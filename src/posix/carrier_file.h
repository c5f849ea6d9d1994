// Carrier files as the decoders read them, without Qt: only a regular file, never beyond the length it
// had when it was opened; the forms read without Qt (the plain 24-bit bitmap, read directly, and PNG),
// tried before any other decoder.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pictures/canvas.h"
#include "pictures/low_bits.h"
#include "pictures/picture_checks.h"

namespace quillmark {

// Largest decodable image, in bytes of 32-bit pixels.
constexpr int kImageAllocationLimitMB = 2048;

// A carrier file: only a regular file is read (a FIFO or a device could block or never end), and never
// beyond the length it had when it was opened.
class CarrierFile final : public ByteSource {
public:
    CarrierFile() = default;
    CarrierFile(const CarrierFile&) = delete;
    CarrierFile& operator=(const CarrierFile&) = delete;
    ~CarrierFile() override {
        if (fd_ >= 0 && owned_) ::close(fd_);
    }
    // Reads a descriptor the run opened (OpenedFile), without owning it and without the name.
    bool Borrow(int fd, std::string& error) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "The file cannot be opened: " + std::string(std::strerror(errno)) + ".";
            return false;
        }
        fd_ = fd;
        owned_ = false;
        size_ = st.st_size;
        return true;
    }
    bool Open(const std::string& path, std::string& error) {
        // Non-blocking, so that opening a FIFO cannot wait for a writer; a regular file ignores it.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd_ < 0) {
            error = errno == ENOENT ? "The file does not exist."
                                    : "The file cannot be opened: " + std::string(std::strerror(errno)) + ".";
            return false;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error = "The file cannot be opened: " + std::string(std::strerror(errno)) + ".";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? "The path names a folder, not a picture file."
                                        : "The file is not a regular file (a device, pipe or socket).";
            return false;
        }
        size_ = st.st_size;
        return true;
    }
    int Descriptor() const { return fd_; }
    int64_t Size() const override { return size_; }
    // Up to n bytes from offset, fewer only at the end of the file; -1 on a read error.
    int64_t ReadAt(int64_t offset, void* to, int64_t n) const override {
        n = std::clamp<int64_t>(size_ - offset, 0, n);
        int64_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, static_cast<char*>(to) + got, static_cast<size_t>(n - got), offset + got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            got += r;
        }
        return got;
    }

private:
    int fd_ = -1;
    bool owned_ = true;
    int64_t size_ = 0;
};

// An uncompressed 24-bit bitmap, decoded straight into the canvas. False with error empty when the file
// is not of this plain form (another reader must handle it), false with error set when it is but cannot
// be read.
bool DecodePlainBitmap(const CarrierFile& file, CarrierCanvas& canvas, std::string& error);

// The same for the low-bit plane alone (what a read needs), without holding the picture.
bool DecodePlainBitmapBits(const CarrierFile& file, CarrierBits& bits, std::string& error);

// The forms both programs read without Qt, uncompressed 24-bit bitmaps and PNGs, are tried first;
// every other picture goes to the decoder the program has for the rest. Each of these decodes file
// (opened from path, or already open when path is empty) when it is a bitmap or PNG, and otherwise
// hands it, open, to other. False with error set when the file cannot be opened, memory runs out or
// a decoder fails.
template <class Out> using OtherPictures = std::function<bool(CarrierFile& file, Out& out, std::string& error)>;
bool DecodePicture(CarrierFile& file, const std::string& path, CarrierCanvas& canvas, std::string& error,
                   const OtherPictures<CarrierCanvas>& other);
bool DecodePictureBits(CarrierFile& file, const std::string& path, CarrierBits& bits, std::string& error,
                       const OtherPictures<CarrierBits>& other);
// The size a bitmap's or a PNG's header declares, without reading its pixels; other(file, w, h, error)
// for any other picture.
bool ReadPictureSize(CarrierFile& file, const std::string& path, int32_t& w, int32_t& h, std::string& error,
                     const std::function<bool(CarrierFile&, int32_t&, int32_t&, std::string&)>& other);

} // namespace quillmark
