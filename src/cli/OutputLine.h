#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace telvar::cli {

// A file name or message as one line of the command's output (UTF-8): backslashes and control
// characters written as C escapes, so a name holding a line break cannot forge another line.
std::string OneLine(std::string_view text);
std::string OneLine(const QString& text);

} // namespace telvar::cli
