/*
 * Cuts paths at their last '/' or '.' as plain text, and checks for a regular file with stat.
 */
#include "workspace/paths.h"

#include <sys/stat.h>

namespace quillmark {

std::string GetExtension(std::string_view path) {
    const size_t a = path.rfind('.');
    // "notes." gives "", and ".txt" gives "txt".
    if (a == std::string_view::npos || a + 1 == path.size()) return {};
    std::string ext(path.substr(a + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string GetFolder(std::string_view path) {
    const size_t b = path.rfind('/');
    // "/a.txt" gives "", as a bare name does; "/home/a.txt" gives "/home/".
    if (b == std::string_view::npos || b == 0) return {};
    return std::string(path.substr(0, b + 1));
}

std::string RemoveExtension(std::string_view path) {
    const size_t a = path.rfind('.');
    // A point in a folder name is cut too: "v1.2/notes" gives "v1".
    if (a == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, a));
}

std::string GetFileName(std::string_view path) {
    const size_t b = path.rfind('/');
    if (b == std::string_view::npos) return std::string(path);
    return std::string(path.substr(b + 1));
}

bool FileExists(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    // Folders and missing paths give false.
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace quillmark
