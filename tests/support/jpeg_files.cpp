/*
 * Encodes a canvas to JPEG bytes and decodes JPEG bytes into a canvas through libjpeg, all in
 * memory. Both routes replace libjpeg's fatal error exit with a longjmp back to their setjmp
 * point, which destroys the codec object and throws runtime_error. The canvas holds pixels as
 * blue, green, red, so rows are reversed to and from libjpeg's red, green, blue.
 */
#include "support/jpeg_files.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace quillmark {

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, which JumpBack casts to the
// whole struct.
struct JpegErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

} // namespace

std::vector<uint8_t> EncodeJpeg(const CarrierCanvas& c, int h, int v, int quality, bool progressive, bool grey) {
    jpeg_compress_struct info{};
    JpegErrorJump err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpBack;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(3 * static_cast<size_t>(c.W)); // before setjmp: the jump skips no destructor
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        throw std::runtime_error("libjpeg failed to encode");
    }
    jpeg_create_compress(&info);
    // libjpeg allocates the output buffer and reports it through out and size; it is copied and
    // freed below.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(c.W);
    info.image_height = static_cast<JDIMENSION>(c.H);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the input description must be set before this
    // call.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (!grey) {
        // Luma takes the caller's sampling factors against chroma at 1 by 1; h = 2 and v = 2 give
        // 4:2:0.
        info.comp_info[0].h_samp_factor = h;
        info.comp_info[0].v_samp_factor = v;
        for (int ci = 1; ci < 3; ++ci)
            info.comp_info[ci].h_samp_factor = info.comp_info[ci].v_samp_factor = 1;
    }
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const int32_t y = static_cast<int32_t>(info.next_scanline);
        for (int32_t x = 0; x < c.W; ++x) {
            const uint8_t* p = c.At(x, y); // B G R
            // A grey image takes only the green byte.
            if (grey)
                row[x] = p[1];
            else
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = p[2 - k];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

CarrierCanvas DecodeJpeg(const std::vector<uint8_t>& jpeg) {
    // These are libjpeg's own defaults for the DCT method and upsampling.
    return DecodeJpeg(jpeg, JDCT_ISLOW, true);
}

CarrierCanvas DecodeJpeg(const std::vector<uint8_t>& jpeg, int dctMethod, bool fancyUpsampling) {
    jpeg_decompress_struct info{};
    JpegErrorJump err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpBack;
    CarrierCanvas c; // before setjmp: the jump skips no destructor
    std::vector<uint8_t> row;
    // setjmp returns nonzero only when JumpBack jumps back here.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error("libjpeg failed to decode");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.dct_method = static_cast<J_DCT_METHOD>(dctMethod);
    info.do_fancy_upsampling = fancyUpsampling ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    // The output dimensions are known only after jpeg_start_decompress.
    c = CarrierCanvas(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height));
    row.resize(3 * static_cast<size_t>(c.W));
    while (info.output_scanline < info.output_height) {
        const int32_t y = static_cast<int32_t>(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int32_t x = 0; x < c.W; ++x)
            for (int k = 0; k < 3; ++k)
                c.At(x, y)[k] = row[3 * x + 2 - k];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return c;
}

} // namespace quillmark
