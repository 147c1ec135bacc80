/*
 * Quotes text as POSIX shell words and rebuilds this process's command line from the NUL-separated
 * /proc/self/cmdline. When the /proc/self/exe link can be read, its target replaces the first
 * argument.
 */
#include "platform/command_line.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

std::string shell_word(std::string_view text) {
    const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./=:+,@%-") == std::string_view::npos;
    // Empty text is not plain, so it becomes '' rather than vanishing from the line.
    return plain ? std::string(text) : shell_quoted(text);
}

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // A quote cannot appear inside single quotes, so it closes, escapes and reopens: it's
        // becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string line;
    std::size_t at = 0;
    for (bool first = true; at < all.size(); first = false) {
        std::size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        const std::string_view arg(all.data() + at, end - at);
        if (!line.empty()) line += ' ';
        line += shell_word(first && !ec ? std::string_view(exe.native()) : arg);
        at = end + 1;
    }
    // An unreadable or empty cmdline still yields the program's path alone.
    if (line.empty() && !ec) line = shell_word(exe.native());
    return line;
}

}  // namespace platform
