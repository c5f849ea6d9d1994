// The readers used without Qt (plain bitmap and PNG) two ways: the whole picture, and the low bits alone that a read
// takes straight from the file. On any input both must agree: the same verdict, and when both decode, the bits of the
// one are those of the other. The input lives in a memory file, never on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "pictures/low_bits.h"
#include "posix/carrier_file.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("bitmap", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t put = 0;
    while (put < size) {
        const ssize_t w = ::write(fd, data + put, size - put);
        if (w <= 0) break;
        put += static_cast<size_t>(w);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    CarrierFile a, b;
    CarrierCanvas canvas;
    CarrierBits bits;
    std::string errorA, errorB;
    // 0 failed, 1 decoded, 2 another form's (handed on to the other decoder).
    int whole = 0, low = 0;
    if (DecodePicture(a, path, canvas, errorA,
                      [&](CarrierFile&, CarrierCanvas&, std::string&) { return whole = 2, false; }))
        whole = 1;
    if (DecodePictureBits(b, path, bits, errorB,
                          [&](CarrierFile&, CarrierBits&, std::string&) { return low = 2, false; }))
        low = 1;
    ::close(fd);
    if (whole != low) std::abort();
    if (whole == 1) {
        CarrierBits want;
        PullLowBits(canvas, want);
        if (want.W != bits.W || want.H != bits.H || want.LowBits != bits.LowBits) std::abort();
    }
    return 0;
}
