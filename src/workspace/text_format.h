// Small text rules shared by the window: numbers in the "###,##0" picture, fitting a path into a
// label, and reading the number at the start of a stored setting.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillmark {

// Rounded half away from zero, thousands grouped with separator, at least one digit.
std::string FormatNumber(double value, const std::string& separator = ",");

// The path itself when its measured width is below width - 200; otherwise "/.../" followed by as many
// trailing folders and the file name as fit (a name alone that is still too wide loses characters from
// its front). measure gives a text's width in the same unit as width.
std::string ShortenPath(const std::string& path, int width, const std::function<int(const std::string&)>& measure);

// The number a stored text starts with (blanks, sign, digits, decimals), rounded half to even into
// 32 bits; 0 when it does not start with a number.
int32_t LeadingNumber(const std::string& text);

} // namespace quillmark
