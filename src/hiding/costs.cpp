// HILL costs after Li, Wang, Huang and Li, "A new cost function for spatial image steganography",
// IEEE ICIP 2014.
#include "hiding/costs.h"

#include "hiding/canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quillmark {

namespace {

// Index i of a run of n after symmetric padding, for any distance past the edge.
int32_t Mirror(int64_t i, int32_t n) {
    const int64_t period = 2 * static_cast<int64_t>(n);
    int64_t m = i % period;
    if (m < 0) m += period;
    return static_cast<int32_t>(m < n ? m : period - 1 - m);
}

// Row y of a w-wide plane with r samples of symmetric padding either side, into padded (w + 2r).
void PaddedRow(const float* row, int32_t w, int32_t r, float* padded) {
    for (int32_t x = -r; x < 0; ++x)
        padded[x + r] = row[Mirror(x, w)];
    std::copy(row, row + w, padded + r);
    for (int32_t x = w; x < w + r; ++x)
        padded[x + r] = row[Mirror(x, w)];
}

// out = the (2r+1) x (2r+1) mean of in. Direct sums rather than running ones: the reciprocal's values
// span from below 1 to kHillFlatCost, and a running sum would carry the rounding of the large terms
// into the small ones beside them.
void BoxMean(const float* in, int32_t w, int32_t h, int32_t r, float* out) {
    std::vector<float> column(static_cast<size_t>(w)), padded(static_cast<size_t>(w) + 2 * r);
    const float scale = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int32_t y = 0; y < h; ++y) {
        std::fill(column.begin(), column.end(), 0.0f);
        for (int32_t d = -r; d <= r; ++d) {
            const float* src = in + static_cast<size_t>(Mirror(y + d, h)) * w;
            for (int32_t x = 0; x < w; ++x)
                column[x] += src[x];
        }
        PaddedRow(column.data(), w, r, padded.data());
        float* dst = out + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            float sum = 0;
            for (int32_t d = 0; d <= 2 * r; ++d)
                sum += padded[x + d];
            dst[x] = sum * scale;
        }
    }
}

// out = |KB * in|, KB = [-1 2 -1; 2 -4 2; -1 2 -1].
void KbResidual(const float* in, int32_t w, int32_t h, float* out) {
    std::vector<float> up(static_cast<size_t>(w) + 2), mid(up.size()), down(up.size());
    for (int32_t y = 0; y < h; ++y) {
        PaddedRow(in + static_cast<size_t>(Mirror(y - 1, h)) * w, w, 1, up.data());
        PaddedRow(in + static_cast<size_t>(y) * w, w, 1, mid.data());
        PaddedRow(in + static_cast<size_t>(Mirror(y + 1, h)) * w, w, 1, down.data());
        float* dst = out + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const float corners = up[x] + up[x + 2] + down[x] + down[x + 2];
            const float edges = up[x + 1] + down[x + 1] + mid[x] + mid[x + 2];
            dst[x] = std::fabs(2 * edges - corners - 4 * mid[x + 1]);
        }
    }
}

// The costs of every sample handed to store(sample index, cost).
template <class Store>
void Hill(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, size_t outSize, const Store& store) {
    if (w <= 0 || h <= 0 || channels <= 0) throw std::invalid_argument("HillCosts: empty picture");
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (samples.size() != pixels * channels || outSize != samples.size())
        throw std::invalid_argument("HillCosts: sizes do not match the picture");
    // Two planes, each used twice over. Uninitialised and offered huge pages: on a 12-megapixel
    // picture, zeroed small pages cost more in page faults than the filters' own work.
    using Plane = std::vector<float, UninitializedAllocator<float>>;
    Plane a(pixels), b(pixels);
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < pixels; ++i)
            a[i] = samples[i * channels + c];
        KbResidual(a.data(), w, h, b.data());
        BoxMean(b.data(), w, h, 1, a.data());
        // A mean of integer residuals is 0 or at least 1/9, so only a flat patch reaches the cap.
        for (size_t i = 0; i < pixels; ++i)
            a[i] = a[i] > 0 ? std::min(1.0f / a[i], kHillFlatCost) : kHillFlatCost;
        BoxMean(a.data(), w, h, 7, b.data());
        for (size_t i = 0; i < pixels; ++i)
            store(i * channels + c, b[i]);
    }
}

} // namespace

void HillCosts(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, std::span<float> rho) {
    Hill(samples, w, h, channels, rho.size(), [&](size_t at, float r) { rho[at] = r; });
}

void HillCosts(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, std::span<uint16_t> rho) {
    Hill(samples, w, h, channels, rho.size(), [&](size_t at, float r) { rho[at] = ToBfloat16(r); });
}

void SplitWetCosts(std::span<const uint8_t> samples, std::span<const float> rho, std::span<float> plus,
                   std::span<float> minus) {
    if (rho.size() != samples.size() || plus.size() != samples.size() || minus.size() != samples.size())
        throw std::invalid_argument("SplitWetCosts: sizes differ");
    constexpr float wet = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < samples.size(); ++i) {
        const float r = rho[i];
        plus[i] = samples[i] == 255 ? wet : r;
        minus[i] = samples[i] == 0 ? wet : r;
    }
}

} // namespace quillmark
