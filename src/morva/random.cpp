#include "morva/random.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/random.h>

namespace quillmark {

namespace {

// getrandom() in blocks, so that an erase drawing millions of bits costs few system calls.
class SystemRandom final : public RandomSource {
public:
    uint32_t Below(uint32_t n) override {
        if (n <= 1) return 0;
        // Rejection keeps the result exactly uniform.
        const uint32_t limit = UINT32_MAX - (UINT32_MAX % n + 1) % n;
        for (;;) {
            const uint32_t v = Next32();
            if (v <= limit) return v % n;
        }
    }

    bool Bit() override {
        if (bitsLeft_ == 0) {
            bits_ = Next32();
            bitsLeft_ = 32;
        }
        const bool b = bits_ & 1u;
        bits_ >>= 1;
        --bitsLeft_;
        return b;
    }

    uint64_t Bits64() override { return Next32() | static_cast<uint64_t>(Next32()) << 32; }

private:
    uint32_t Next32() {
        if (pos_ + 4 > sizeof(buf_)) Refill();
        uint32_t v;
        std::memcpy(&v, buf_ + pos_, 4);
        pos_ += 4;
        return v;
    }

    void Refill() {
        size_t got = 0;
        while (got < sizeof(buf_)) {
            const ssize_t r = getrandom(buf_ + got, sizeof(buf_) - got, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("The system random generator failed: ") + std::strerror(errno));
            }
            got += static_cast<size_t>(r);
        }
        pos_ = 0;
    }

    unsigned char buf_[4096];
    size_t pos_ = sizeof(buf_);
    uint32_t bits_ = 0;
    int bitsLeft_ = 0;
};

#ifdef QUILLMARK_TEST_HOOKS
RandomSource* g_override = nullptr;
#endif

} // namespace

RandomSource& Random() {
    // One per thread: a strong hide's worker draws beside the window's thread, and a buffer shared
    // unlocked between them could hand both the same bytes.
    static thread_local SystemRandom system;
#ifdef QUILLMARK_TEST_HOOKS
    if (g_override) return *g_override;
#endif
    return system;
}

#ifdef QUILLMARK_TEST_HOOKS
void SetRandomSourceForTesting(RandomSource* source) {
    g_override = source;
}
#endif

} // namespace quillmark
