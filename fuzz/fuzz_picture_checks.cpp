// Arbitrary bytes as a picture file for the structure checks made before decoding: they must never read
// outside the file, loop without end or crash, whatever the file claims. The JPEG check also takes the
// size the decoder would report, from the input's first eight bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "pictures/picture_checks.h"

namespace {

class MemorySource : public quillmark::ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
    int64_t Size() const override { return size_; }
    int64_t ReadAt(int64_t offset, void* to, int64_t n) const override {
        if (offset < 0 || n < 0) std::abort();
        if (offset >= size_) return 0;
        const int64_t got = n < size_ - offset ? n : size_ - offset;
        std::memcpy(to, data_ + offset, static_cast<size_t>(got));
        return got;
    }

private:
    const uint8_t* data_;
    int64_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmark;
    std::string error;
    const MemorySource file(data, size);
    if (!CheckBitmap(file, error) && error.empty()) std::abort();
    error.clear();
    if (!CheckGif(file, error) && error.empty()) std::abort();
    error.clear();
    if (!CheckPng(file, error) && error.empty()) std::abort();
    error.clear();
    if (!CheckWebp(file, error) && error.empty()) std::abort();
    if (size >= 8) {
        uint32_t w, h;
        std::memcpy(&w, data, 4);
        std::memcpy(&h, data + 4, 4);
        const MemorySource rest(data + 8, size - 8);
        error.clear();
        if (!CheckJpeg(rest, w & 0xFFFFFF, h & 0xFFFFFF, error) && error.empty()) std::abort();
    }
    return 0;
}
