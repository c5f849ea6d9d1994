// Path helpers. They cut paths as plain text, with '/' as the folder separator and '.' as the extension
// mark; a point inside a folder name counts like any other. Only FileExists touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// The text after the last '.', lower-cased (ASCII), or "" when there is none or it ends the path.
std::string GetExtension(std::string_view path);
// Up to and including the last '/', or "" when that '/' is the first character or absent.
std::string GetFolder(std::string_view path);
// Everything before the last '.', or the path unchanged when it has none.
std::string RemoveExtension(std::string_view path);
// The text after the last '/' (the whole path when there is none).
std::string GetFileName(std::string_view path);
// True when the size of the file can be determined.
bool FileExists(std::string_view path);

} // namespace quillmark
