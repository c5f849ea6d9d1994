#include "hiding/record.h"

namespace quillmark {

namespace {

constexpr std::string_view kTextMarker("TEXT\0", 5);
constexpr std::string_view kFileMarker("FILE\0", 5);

std::string TextPart(std::string_view text, size_t extra) {
    std::string record;
    record.reserve(kTextMarker.size() + text.size() + 1 + kFileMarker.size() + extra);
    record += kTextMarker;
    // An empty text still takes a byte: the reader finds no text where the marker comes first.
    if (text.empty())
        record += '\0';
    else
        record += text;
    record += kFileMarker;
    return record;
}

} // namespace

std::string RecordWithoutFile(std::string_view text) {
    std::string record = TextPart(text, 1);
    record += '\0';
    return record;
}

std::string RecordHead(std::string_view text, std::string_view fileName) {
    std::string record = TextPart(text, fileName.size() + 1);
    record += fileName;
    record += '\0';
    return record;
}

RecordParts ParseRecord(std::string_view record) {
    RecordParts parts;
    std::string_view rest = record.size() > kTextMarker.size() ? record.substr(kTextMarker.size()) : std::string_view();
    const size_t marker = rest.find(kFileMarker);
    if (marker != std::string_view::npos && marker > 0) {
        parts.text = rest.substr(0, marker);
        parts.text = parts.text.substr(0, parts.text.find('\0'));
    }
    // With the marker missing, nothing after it can be trusted as a file either.
    rest = marker == std::string_view::npos ? std::string_view() : rest.substr(marker + kFileMarker.size());
    if (rest.size() < 2) return parts;
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
        parts.file = RecordFile::NameUnending;
        return parts;
    }
    parts.file = RecordFile::Present;
    parts.fileName = rest.substr(0, nul);
    parts.fileBytes = rest.substr(nul + 1);
    return parts;
}

} // namespace quillmark
