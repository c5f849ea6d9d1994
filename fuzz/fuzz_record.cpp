// Arbitrary bytes as a hidden record: the parser must stay inside them, and a record built from the
// parts it found must parse back to the same parts. Then the bytes as parts (text NUL name NUL file
// bytes, no file without the second NUL): what the builder makes of them must parse back to them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hiding/record.h"

using namespace quillmark;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool Same(const RecordParts& a, const RecordParts& b) {
    return a.text == b.text && a.file == b.file && a.fileName == b.fileName && a.fileBytes == b.fileBytes;
}

std::string Build(const RecordParts& p) {
    if (p.file != RecordFile::Present) return RecordWithoutFile(p.text);
    std::string record = RecordHead(p.text, p.fileName);
    record += p.fileBytes;
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const RecordParts parsed = ParseRecord(input);
    Check(Inside(parsed.text, input) && Inside(parsed.fileName, input) && Inside(parsed.fileBytes, input));
    Check(parsed.text.find('\0') == std::string_view::npos);
    Check(parsed.fileName.find('\0') == std::string_view::npos);
    if (parsed.file != RecordFile::Present) Check(parsed.fileName.empty() && parsed.fileBytes.empty());
    // A damaged file cannot be built again: only its text is carried over.
    RecordParts kept = parsed;
    if (kept.file == RecordFile::NameUnending) kept.file = RecordFile::None;
    const std::string rebuilt = Build(kept);
    Check(Same(ParseRecord(rebuilt), kept));

    RecordParts parts;
    const size_t first = input.find('\0');
    parts.text = input.substr(0, first);
    if (first != std::string_view::npos) {
        const std::string_view rest = input.substr(first + 1);
        const size_t second = rest.find('\0');
        // An empty name with no bytes leaves a single NUL after the marker, which reads as no file.
        if (second != std::string_view::npos && rest.size() > 1) {
            parts.file = RecordFile::Present;
            parts.fileName = rest.substr(0, second);
            parts.fileBytes = rest.substr(second + 1);
        }
    }
    const std::string built = Build(parts);
    Check(Same(ParseRecord(built), parts));
    return 0;
}
