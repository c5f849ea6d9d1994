#include "strong/jpeg_side_info.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <numbers>
#include <vector>

#include <jpeglib.h>

#include "strong/costs.h"

namespace quillmark {

namespace {

struct JpegErrors {
    jpeg_error_mgr mgr; // first, so that libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

struct JpegSession {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSession() {
        info.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = JumpOut;
        errors.mgr.emit_message = Quiet; // warnings (a short stream, say) leave a decode that may still match
    }
    ~JpegSession() { jpeg_destroy_decompress(&info); } // harmless before jpeg_create_decompress
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

// Runs call, which makes libjpeg calls and holds nothing with a destructor, so that libjpeg's error exit
// may jump back here past it: false when libjpeg gave up. Never inlined (it calls setjmp).
template <class F> bool Guarded(JpegSession& s, F&& call) {
    if (setjmp(s.errors.jump)) return false;
    call();
    return true;
}

// The exact inverse DCT of JPEG (ITU T.81, A.3.3), separable: basis[x][u] = C(u) / 2 cos((2x + 1) u pi / 16).
class InverseDct {
public:
    InverseDct() {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                basis_[x][u] = static_cast<float>((u == 0 ? std::numbers::sqrt2 / 4 : 0.5) *
                                                  std::cos((2 * x + 1) * u * std::numbers::pi / 16));
    }
    // A block of natural-order coefficients with their quantisers into out (8 rows of stride floats),
    // level shift and the component's range included.
    void Block(const JCOEF* coef, const uint16_t* quant, float* out, size_t stride) const {
        float d[8][8], t[8][8];
        for (int k = 0; k < 64; ++k)
            d[k >> 3][k & 7] = static_cast<float>(coef[k]) * quant[k];
        for (int v = 0; v < 8; ++v) {
            bool empty = true; // most rows of high vertical frequency are, in a photo
            for (int u = 0; u < 8; ++u)
                empty &= d[v][u] == 0;
            for (int x = 0; x < 8; ++x) {
                float sum = 0;
                if (!empty)
                    for (int u = 0; u < 8; ++u)
                        sum += d[v][u] * basis_[x][u];
                t[v][x] = sum;
            }
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                float sum = 128;
                for (int v = 0; v < 8; ++v)
                    sum += basis_[y][v] * t[v][x];
                out[y * stride + x] = std::clamp(sum, 0.0f, 255.0f); // as the decoder limits each component
            }
    }

private:
    float basis_[8][8];
};

// Block row by of component ci, inverse transformed into out (stride floats a row, 8 rows).
bool TransformBlockRow(JpegSession& s, jvirt_barray_ptr array, int ci, JDIMENSION by, const InverseDct& idct,
                       float* out, size_t stride) {
    const jpeg_component_info& comp = s.info.comp_info[ci];
    JBLOCKARRAY rows = nullptr;
    if (!Guarded(s, [&] {
            rows = s.info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&s.info), array, by, 1, FALSE);
        }))
        return false;
    const uint16_t* quant = comp.quant_table->quantval;
    for (JDIMENSION bx = 0; bx < comp.width_in_blocks; ++bx)
        idct.Block(rows[0][bx], quant, out + 8 * bx, stride);
    return true;
}

// A chroma component at its own size (width x height samples), inverse transformed a block row at a
// time as the rows at full size need it: three block rows are held, enough for a row and the ones
// beside it, so that a large picture's chroma never needs a plane of its own.
class ChromaRows {
public:
    ChromaRows(JpegSession& s, jvirt_barray_ptr array, int ci, const InverseDct& idct)
        : s_(s), array_(array), ci_(ci), idct_(idct) {
        const jpeg_decompress_struct& info = s.info;
        const jpeg_component_info& comp = info.comp_info[ci];
        fh_ = info.max_h_samp_factor / comp.h_samp_factor;
        fv_ = info.max_v_samp_factor / comp.v_samp_factor;
        width_ = static_cast<int32_t>(comp.downsampled_width);
        height_ = static_cast<int32_t>(comp.downsampled_height);
        stride_ = size_t{comp.width_in_blocks} * 8;
        rows_.resize(3 * 8 * stride_);
    }

    // Row y at full size (w samples), as libjpeg's default ("fancy") upsampling computes it before
    // rounding: each output sample weighs its nearest sample 3/4 and the next one outwards 1/4 in each
    // direction that was subsampled, the edge repeated. False when libjpeg failed.
    bool UpsampleRow(int32_t y, int32_t w, float* out) {
        const int32_t cy = y / fv_;
        const float* near = Row(cy);
        if (!near) return false;
        const float* in = near;
        if (fv_ == 2) {
            const float* next = Row(std::clamp(y % 2 ? cy + 1 : cy - 1, 0, height_ - 1));
            if (!next) return false;
            column_.resize(static_cast<size_t>(width_));
            for (int32_t c = 0; c < width_; ++c)
                column_[c] = 0.75f * near[c] + 0.25f * next[c];
            in = column_.data();
        }
        if (fh_ == 1) {
            std::copy(in, in + w, out);
            return true;
        }
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = x / 2, nx = std::clamp(x % 2 ? cx + 1 : cx - 1, 0, width_ - 1);
            out[x] = 0.75f * in[cx] + 0.25f * in[nx];
        }
        return true;
    }

private:
    // Row y of the component, its block row transformed into slot (block row mod 3) when not held.
    const float* Row(int32_t y) {
        const auto block = static_cast<JDIMENSION>(y / 8);
        const size_t slot = block % 3;
        float* rows = rows_.data() + slot * 8 * stride_;
        if (held_[slot] != static_cast<int64_t>(block)) {
            if (!TransformBlockRow(s_, array_, ci_, block, idct_, rows, stride_)) return nullptr;
            held_[slot] = block;
        }
        return rows + static_cast<size_t>(y % 8) * stride_;
    }

    JpegSession& s_;
    jvirt_barray_ptr array_;
    int ci_;
    const InverseDct& idct_;
    int fh_ = 1, fv_ = 1; // how many luma samples one of these spans, across and down
    int32_t width_ = 0, height_ = 0;
    size_t stride_ = 0;
    std::vector<float> rows_, column_;
    std::array<int64_t, 3> held_{-1, -1, -1};
};

// One row's directions set in place from its rounding errors: toward the unrounded value, or away from
// it where that would leave 0 .. 255. Returns the sum of squared rounding errors over the samples
// counted (those not at the end of the range that the error points past).
float InformRow(const float* __restrict bgr, const uint8_t* __restrict q, uint16_t* __restrict rho, size_t n,
                size_t& counted) {
    float squares = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) { // without branches, so that it vectorises
        const float e = bgr[i] - static_cast<float>(q[i]);
        const bool down = e < 0;
        const bool wraps = q[i] == (down ? 0 : 255);
        rho[i] = static_cast<uint16_t>((rho[i] & kCostMagnitude) | ((down != wraps) ? kCostDownBit : 0));
        squares += wraps ? 0.0f : e * e;
        count += !wraps;
    }
    counted += count;
    return squares;
}

} // namespace

bool LooksLikeJpeg(std::span<const uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool JpegPrecoverRows(std::span<const uint8_t> jpeg, int32_t w, int32_t h,
                      const std::function<bool(int32_t y, const float* bgr)>& row) {
    if (!LooksLikeJpeg(jpeg) || w <= 0 || h <= 0) return false;
    JpegSession s;
    int header = 0;
    if (!Guarded(s, [&] {
            jpeg_create_decompress(&s.info);
            jpeg_mem_src(&s.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
            header = jpeg_read_header(&s.info, TRUE);
        }))
        return false;
    const jpeg_decompress_struct& info = s.info;
    if (header != JPEG_HEADER_OK || info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr ||
        info.data_precision != 8 || info.image_width != static_cast<JDIMENSION>(w) ||
        info.image_height != static_cast<JDIMENSION>(h))
        return false;
    // Luma at full size, chroma at full size or halved in either direction: what libjpeg upsamples
    // with the filter ChromaRows::UpsampleRow follows.
    const jpeg_component_info* comp = info.comp_info;
    if (comp[0].h_samp_factor != info.max_h_samp_factor || comp[0].v_samp_factor != info.max_v_samp_factor)
        return false;
    for (int ci = 1; ci < 3; ++ci) {
        const int fh = info.max_h_samp_factor / comp[ci].h_samp_factor;
        const int fv = info.max_v_samp_factor / comp[ci].v_samp_factor;
        if (fh * comp[ci].h_samp_factor != info.max_h_samp_factor ||
            fv * comp[ci].v_samp_factor != info.max_v_samp_factor || fh > 2 || fv > 2)
            return false;
    }

    jvirt_barray_ptr* arrays = nullptr;
    if (!Guarded(s, [&] { arrays = jpeg_read_coefficients(&s.info); }) || !arrays) return false;
    for (int ci = 0; ci < 3; ++ci)
        if (!comp[ci].quant_table) return false; // a component no scan carried

    const InverseDct idct;
    ChromaRows cb(s, arrays[1], 1, idct), cr(s, arrays[2], 2, idct);

    // Luma a block row at a time: nothing needs its neighbours.
    const size_t lumaStride = size_t{comp[0].width_in_blocks} * 8;
    std::vector<float> luma(lumaStride * 8), bgr(3 * static_cast<size_t>(w)), blue(static_cast<size_t>(w)),
        red(static_cast<size_t>(w));
    for (JDIMENSION by = 0; by < comp[0].height_in_blocks && static_cast<int32_t>(by * 8) < h; ++by) {
        if (!TransformBlockRow(s, arrays[0], 0, by, idct, luma.data(), lumaStride)) return false;
        for (int r = 0; r < 8 && static_cast<int32_t>(by * 8 + r) < h; ++r) {
            const auto y = static_cast<int32_t>(by * 8 + r);
            const float* yRow = luma.data() + r * lumaStride;
            if (!cb.UpsampleRow(y, w, blue.data()) || !cr.UpsampleRow(y, w, red.data())) return false;
            for (int32_t x = 0; x < w; ++x) {
                const float l = yRow[x], b = blue[x] - 128, v = red[x] - 128;
                // The JFIF transform with libjpeg's constants.
                bgr[3 * x] = l + 1.772f * b;
                bgr[3 * x + 1] = l - 0.34414f * b - 0.71414f * v;
                bgr[3 * x + 2] = l + 1.402f * v;
            }
            if (!row(y, bgr.data())) return false;
        }
    }
    return true;
}

bool ApplyJpegSideInformation(std::span<const uint8_t> jpeg, const CarrierCanvas& canvas, SampleCosts& costs) {
    if (costs.Cost.size() != canvas.Bgr.size()) return false;
    const size_t rowSamples = 3 * static_cast<size_t>(canvas.W);
    // The decoder rounds luma, chroma and the colour transform each on its own, so a canvas that
    // follows the JPEG sits about half a level from the unrounded picture (root mean square), up to
    // three quarters in blue. Anything further is another picture, or the same one changed.
    constexpr double kMaxMeanSquare = 1.0;
    double squares = 0;
    size_t counted = 0;
    bool touched = false;
    // In place, a row at a time: on a mismatch the directions are cleared again.
    const bool decoded = JpegPrecoverRows(jpeg, canvas.W, canvas.H, [&](int32_t y, const float* bgr) {
        touched = true;
        const size_t first = static_cast<size_t>(y) * rowSamples;
        const uint8_t* q = canvas.Bgr.data() + first;
        uint16_t* rho = costs.Cost.data() + first;
        squares += InformRow(bgr, q, rho, rowSamples, counted);
        // A picture that does not follow the JPEG shows it within its first rows, as a rule.
        return counted < (size_t{1} << 16) || squares <= kMaxMeanSquare * static_cast<double>(counted);
    });
    if (!decoded || counted == 0 || squares > kMaxMeanSquare * static_cast<double>(counted)) {
        if (touched)
            for (uint16_t& c : costs.Cost)
                c &= kCostMagnitude;
        return false;
    }
    costs.Directed = true;
    return true;
}

} // namespace quillmark
