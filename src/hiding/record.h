// The hidden record: "TEXT" NUL, the text (or one NUL when there is none), "FILE" NUL, then the attached
// file's name, NUL and its bytes, or one NUL when no file is attached. The record carries no lengths:
// the text ends at its first NUL and the file's bytes run to the end. Text and name are Windows-1252
// bytes, the text with CR LF line breaks. Building and parsing only: no host, no files.
#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// A record with no attached file.
std::string RecordWithoutFile(std::string_view text);
// A record up to the attached file's bytes, which the caller appends (read straight onto it, so that a
// large file is not copied a second time).
std::string RecordHead(std::string_view text, std::string_view fileName);

enum class RecordFile {
    None,         // no file, or too little after the marker to be one
    Present,      // fileName and fileBytes hold it
    NameUnending, // a file whose name has no NUL after it: damaged
};

// What a record holds, as views into the record parsed.
struct RecordParts {
    std::string_view text;
    RecordFile file = RecordFile::None;
    std::string_view fileName;
    std::string_view fileBytes;
};

// Reads any bytes as a record, as a reader must: the first 5 bytes are taken as "TEXT" NUL unchecked;
// the text runs up to the first "FILE" NUL and ends at its first NUL (none when the marker is missing or
// comes first); fewer than 2 bytes after the marker, or no marker, mean no file.
RecordParts ParseRecord(std::string_view record);

} // namespace quillmark
