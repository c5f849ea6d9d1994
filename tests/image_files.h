// Temporary folders, whole-file helpers and picture files made at test time (the tests commit no images).
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pictures/bmp.h"
#include "pictures/canvas.h"
#include "support/picture_files.h"

namespace quillmark::testing {

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline void AppendBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) ADD_FAILURE() << "cannot append to " << path;
}

inline bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Every file and folder below root, as paths relative to it, sorted.
inline std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).string()); // links named as links
    std::sort(out.begin(), out.end());
    return out;
}

// Smooth gradients with every low bit pattern present, so that LSB changes are visible.
inline CarrierCanvas PatternCanvas(int w, int h) {
    CarrierCanvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.SetPixel(x, y, static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(y * 5 + 7),
                       static_cast<uint8_t>((x ^ y) * 11));
    return c;
}

inline void SaveBmp(const CarrierCanvas& c, const std::string& path) {
    WriteBytes(path, EncodeBitmap(c));
}

inline QImage ToQImage(const CarrierCanvas& c) {
    QImage img(c.W, c.H, QImage::Format_RGB32);
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            const uint8_t* p = c.At(x, y);
            img.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    return img;
}

// The picture at path as Qt decodes it, in a canvas: a JPEG's decoded twin, JPEG-born.
inline CarrierCanvas DecodedByQt(const std::string& path) {
    const QImage decoded(QString::fromStdString(path));
    CarrierCanvas c(decoded.width(), decoded.height());
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            const QRgb p = decoded.pixel(x, y);
            c.SetPixel(x, y, static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)),
                       static_cast<uint8_t>(qBlue(p)));
        }
    return c;
}

inline void SaveJpeg(const CarrierCanvas& c, const std::string& path) {
    if (!ToQImage(c).save(QString::fromStdString(path), "JPEG", 90)) ADD_FAILURE() << "cannot save " << path;
}

// A GIF89a with a 256-entry global colour table. Qt reads GIF but cannot write it, so the LZW stream is
// made by hand: 9-bit literal codes only, with a clear code often enough that the code width never grows.
inline std::string EncodeGif(int w, int h, const std::vector<uint32_t>& paletteRgb,
                             const std::vector<uint8_t>& indices) {
    std::string out = "GIF89a";
    auto put16 = [&](int v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    put16(w);
    put16(h);
    out += static_cast<char>(0xF7); // global table of 2^(7+1) entries
    out += '\0';
    out += '\0';
    for (int i = 0; i < 256; ++i) {
        const uint32_t rgb = i < static_cast<int>(paletteRgb.size()) ? paletteRgb[i] : 0;
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>(rgb & 0xFF);
    }
    out += ',';
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    out += '\0';
    out += static_cast<char>(8); // LZW minimum code size

    std::string codes;
    uint32_t acc = 0;
    int bits = 0;
    auto putCode = [&](uint32_t code) {
        acc |= code << bits;
        bits += 9;
        while (bits >= 8) {
            codes += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    constexpr uint32_t kClear = 256, kEnd = 257;
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % 250 == 0) putCode(kClear);
        putCode(indices[i]);
    }
    putCode(kEnd);
    if (bits > 0) codes += static_cast<char>(acc & 0xFF);
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        out += static_cast<char>(n);
        out += codes.substr(at, n);
    }
    out += '\0';
    out += ';';
    return out;
}

// A GIF of the pattern's colours reduced to a small palette; returns the canvas it shows.
inline CarrierCanvas SaveGif(int w, int h, const std::string& path) {
    std::vector<uint32_t> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back(static_cast<uint32_t>(i * 0x0F1D3B + 0x102030) & 0xFFFFFF);
    std::vector<uint8_t> indices;
    CarrierCanvas shown(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<uint8_t>((x / 3 + y / 2) % 16);
            indices.push_back(i);
            shown.SetPixel(x, y, static_cast<uint8_t>(palette[i] >> 16), static_cast<uint8_t>(palette[i] >> 8),
                           static_cast<uint8_t>(palette[i]));
        }
    WriteBytes(path, EncodeGif(w, h, palette, indices));
    return shown;
}

} // namespace quillmark::testing
