#include "hiding/operations.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "hiding/cp1252.h"
#include "hiding/payload_limits.h"
#include "hiding/record.h"
#include "morva/random.h"
#include "morva/sealing.h"
#include "morva/strong_seal.h"
#include "pictures/bmp.h"
#include "pictures/png.h"
#include "plain/placement.h"
#include "strong/costs.h"
#include "strong/jpeg_side_info.h"
#include "strong/strong_v2.h"
#include "workspace/paths.h"
#include "workspace/text_format.h"

namespace quillmark {

bool CarriedInPlace(const std::string& path, const ByteSource& file) {
    const std::string extension = GetExtension(path);
    if (extension == "bmp") return true;
    if (extension != "png") return false;
    const PngForm form = ExaminePng(file);
    return form == PngForm::Carrier || form == PngForm::Refused;
}

std::string ToRecordLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string FromRecordLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string SafeHiddenFileName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return {};
    // A name starting with a dot would be hidden from the user (and may be a shell start-up file).
    if (last[0] == '.') last[0] = '_';
    return last;
}

std::string EscapeControls(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as UTF-8 0xC2 0x80..0x9F; terminals obey them as they obey C0 ones.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += static_cast<char>(c);
            continue;
        }
        const unsigned v = c1 ? static_cast<unsigned char>(text[++i]) : c;
        switch (v) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c1 ? "\\u00" : "\\x";
            out += kHex[v >> 4];
            out += kHex[v & 15];
        }
    }
    return out;
}

int64_t LargestHiddenFileSurely(int64_t sealedCapacity, int64_t nameBytes) {
    // Salt block at most 255 bytes and two check bytes. The codec keeps its Huffman form only when the
    // coded data is no longer than the input, adding at most an 11-byte header, 256 table pairs and a
    // code section (the code lengths of 256 leaves add up to at most 1 + 2 + ... + 255 + 255 bits);
    // otherwise it stores the input with 4 bytes.
    constexpr int64_t kSealOverhead = 255 + 2;
    constexpr int64_t kContainerOverhead = 11 + 2 * 256 + (255 * 256 / 2 + 255 + 7) / 8;
    const int64_t recordOverhead = 11 + nameBytes + 1; // "TEXT" NUL NUL "FILE" NUL name NUL
    const int64_t n = sealedCapacity - kSealOverhead - kContainerOverhead - recordOverhead;
    return n > 0 ? n : 0;
}

int64_t StoredTextLength(std::string_view utf8) {
    int64_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;                                      // continuation byte
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue; // counted with its LF
        n += (c == '\n' || c == '\r') ? 2 : 1;
    }
    return n;
}

bool ImageCodec::DecodeImageBits(const std::string& path, CarrierBits& bits, std::string& error) {
    CarrierCanvas canvas;
    return DecodeImage(path, canvas, error) && PullLowBits(canvas, bits, error);
}

bool ImageCodec::DecodeOpened(const OpenedFile& file, CarrierCanvas& canvas, std::string& error) {
    if (file.keptPicture.W > 0) {
        canvas = std::move(file.keptPicture);
        file.keptPicture = CarrierCanvas();
        return true;
    }
    return DecodeImage(file.Path(), canvas, error);
}

} // namespace quillmark
