// HILL costs after Li, Wang, Huang and Li, "A new cost function for spatial image steganography",
// IEEE ICIP 2014.
#include "strong/costs.h"

#include "pictures/canvas.h"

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

// Rows lo .. hi - 1 of a filter's output into out (row lo first), from an input that holds the rows from
// inLo on: every row the filter reaches from lo .. hi - 1, mirrored at the picture's edges (h rows).
// Working on a band of rows at a time keeps the planes small, and each output row is computed exactly as
// it would be over the whole picture.

// The (2r+1) x (2r+1) mean. Direct sums rather than running ones: the reciprocal's values span from
// below 1 to kHillFlatCost, and a running sum would carry the rounding of the large terms into the small
// ones beside them.
void BoxMeanRows(const float* in, int32_t inLo, int32_t w, int32_t h, int32_t r, int32_t lo, int32_t hi, float* out) {
    std::vector<float> column(static_cast<size_t>(w)), padded(static_cast<size_t>(w) + 2 * r);
    const float scale = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int32_t y = lo; y < hi; ++y) {
        std::fill(column.begin(), column.end(), 0.0f);
        for (int32_t d = -r; d <= r; ++d) {
            const float* src = in + static_cast<size_t>(Mirror(y + d, h) - inLo) * w;
            for (int32_t x = 0; x < w; ++x)
                column[x] += src[x];
        }
        PaddedRow(column.data(), w, r, padded.data());
        float* dst = out + static_cast<size_t>(y - lo) * w;
        for (int32_t x = 0; x < w; ++x) {
            float sum = 0;
            for (int32_t d = 0; d <= 2 * r; ++d)
                sum += padded[x + d];
            dst[x] = sum * scale;
        }
    }
}

// |KB * in|, KB = [-1 2 -1; 2 -4 2; -1 2 -1].
void KbResidualRows(const float* in, int32_t inLo, int32_t w, int32_t h, int32_t lo, int32_t hi, float* out) {
    std::vector<float> up(static_cast<size_t>(w) + 2), mid(up.size()), down(up.size());
    const auto row = [&](int32_t y) { return in + static_cast<size_t>(Mirror(y, h) - inLo) * w; };
    for (int32_t y = lo; y < hi; ++y) {
        PaddedRow(row(y - 1), w, 1, up.data());
        PaddedRow(row(y), w, 1, mid.data());
        PaddedRow(row(y + 1), w, 1, down.data());
        float* dst = out + static_cast<size_t>(y - lo) * w;
        for (int32_t x = 0; x < w; ++x) {
            const float corners = up[x] + up[x + 2] + down[x] + down[x + 2];
            const float edges = up[x + 1] + down[x + 1] + mid[x] + mid[x + 2];
            dst[x] = std::fabs(2 * edges - corners - 4 * mid[x + 1]);
        }
    }
}

} // namespace

void HillCostRows(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, int32_t bandRows,
                  const HillRowSink& store) {
    if (w <= 0 || h <= 0 || channels <= 0) throw std::invalid_argument("HillCosts: empty picture");
    if (bandRows <= 0) throw std::invalid_argument("HillCosts: no rows in a band");
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (samples.size() != pixels * channels) throw std::invalid_argument("HillCosts: sizes do not match the picture");
    // How far each filter reaches: the residual 1 row, its mean 1, the reciprocal's mean 7 (the 15 x 15
    // mean of HILL's second low-pass filter).
    constexpr int32_t kSmoothingRadius = 7;
    constexpr int32_t kReach = 1 + 1 + kSmoothingRadius;
    const int32_t band = std::min(bandRows, h);
    const auto rows = [&](int32_t n) { return static_cast<size_t>(std::min(n, h)) * static_cast<size_t>(w); };
    // Uninitialised and offered huge pages: zeroed small pages cost more in page faults than the filters'
    // own work.
    using Plane = std::vector<float, UninitializedAllocator<float>>;
    Plane input(rows(band + 2 * kReach)), residual(rows(band + 2 * (kReach - 1))),
        mean(rows(band + 2 * kSmoothingRadius)), out(rows(band));
    for (int c = 0; c < channels; ++c) {
        for (int32_t y0 = 0; y0 < h; y0 += band) {
            const int32_t y1 = std::min(h, y0 + band);
            // The rows a stage reaching r rows further needs.
            const auto from = [&](int32_t r) { return std::max(0, y0 - r); };
            const auto to = [&](int32_t r) { return std::min(h, y1 + r); };
            for (int32_t y = from(kReach); y < to(kReach); ++y) {
                float* dst = input.data() + static_cast<size_t>(y - from(kReach)) * w;
                const uint8_t* src = samples.data() + static_cast<size_t>(y) * w * channels + c;
                for (int32_t x = 0; x < w; ++x)
                    dst[x] = src[static_cast<size_t>(x) * channels];
            }
            KbResidualRows(input.data(), from(kReach), w, h, from(kReach - 1), to(kReach - 1), residual.data());
            BoxMeanRows(residual.data(), from(kReach - 1), w, h, 1, from(kSmoothingRadius), to(kSmoothingRadius),
                        mean.data());
            // A mean of integer residuals is 0 or at least 1/9, so only a flat patch reaches the cap.
            const size_t meanSize = static_cast<size_t>(to(kSmoothingRadius) - from(kSmoothingRadius)) * w;
            for (size_t i = 0; i < meanSize; ++i)
                mean[i] = mean[i] > 0 ? std::min(1.0f / mean[i], kHillFlatCost) : kHillFlatCost;
            BoxMeanRows(mean.data(), from(kSmoothingRadius), w, h, kSmoothingRadius, y0, y1, out.data());
            for (int32_t y = y0; y < y1; ++y)
                store(c, y, out.data() + static_cast<size_t>(y - y0) * w);
        }
    }
}

void HillCosts(std::span<const uint8_t> samples, int32_t w, int32_t h, int channels, std::span<uint16_t> rho,
               int32_t bandRows) {
    if (rho.size() != samples.size()) throw std::invalid_argument("HillCosts: sizes do not match the picture");
    HillCostRows(samples, w, h, channels, bandRows, [&](int c, int32_t y, const float* row) {
        uint16_t* dst = rho.data() + static_cast<size_t>(y) * w * channels + c;
        for (int32_t x = 0; x < w; ++x)
            dst[static_cast<size_t>(x) * channels] = ToBfloat16(row[x]);
    });
}

} // namespace quillmark
