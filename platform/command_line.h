// This process's command line, for a fix that names it: "runuser -u USER -- <it>".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as one word for a POSIX shell: as it is when it needs no quoting, else in single quotes.
std::string shell_word(std::string_view text);
// `text` in single quotes for a POSIX shell, always (a path in a printed fix).
std::string shell_quoted(std::string_view text);

// The program's absolute path, then its arguments as they were given, each a shell word, joined
// by blanks (UTF-8, as on the host).
std::string own_command_line();

}  // namespace platform
