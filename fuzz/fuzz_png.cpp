// The PNG reader three ways: the whole picture, the low bits alone and the size from the header. On any
// input the three must agree on the verdict, the bits must be those of the picture, and a carrier form
// saved again must decode to the same pixels, the same alpha and the same kept chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pictures/png.h"
#include "support/picture_files.h"

using namespace quillmark;

namespace {

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int64_t Size() const override { return static_cast<int64_t>(size_); }
    int64_t ReadAt(int64_t offset, void* to, int64_t n) const override {
        if (offset < 0 || n < 0) return -1;
        if (static_cast<size_t>(offset) >= size_) return 0;
        const size_t got = std::min(size_ - static_cast<size_t>(offset), static_cast<size_t>(n));
        std::memcpy(to, data_ + offset, got);
        return static_cast<int64_t>(got);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemorySource file(data, size);
    CarrierCanvas canvas;
    CarrierBits bits;
    std::string errorA, errorB, errorC;
    int32_t w = 0, h = 0;
    const PngRead whole = DecodePng(file, canvas, errorA);
    const PngRead low = DecodePngBits(file, bits, errorB);
    const PngRead header = ReadPngSize(file, w, h, errorC);
    if (whole != low) std::abort();
    if (whole != PngRead::Decoded) {
        if (whole == PngRead::Failed && errorA.empty()) std::abort();
        return 0;
    }
    if (header != PngRead::Decoded || w != canvas.W || h != canvas.H) std::abort();
    CarrierBits want;
    PullLowBits(canvas, want);
    if (want.W != bits.W || want.H != bits.H || want.LowBits != bits.LowBits) std::abort();
    if (!canvas.Kept || canvas.PixelCount() > (1 << 16)) return 0;
    const std::string saved = EncodePng(canvas);
    const MemorySource again(saved.data(), saved.size());
    CarrierCanvas back;
    std::string error;
    if (DecodePng(again, back, error) != PngRead::Decoded) std::abort();
    if (back.W != canvas.W || back.H != canvas.H || back.Bgr != canvas.Bgr || !back.Kept) std::abort();
    if (back.Kept->HasAlpha != canvas.Kept->HasAlpha || back.Kept->Alpha != canvas.Kept->Alpha ||
        back.Kept->Before != canvas.Kept->Before || back.Kept->After != canvas.Kept->After)
        std::abort();
    return 0;
}
