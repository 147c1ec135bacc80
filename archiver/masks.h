// Wildcard file masks ("*", "?", literal characters; ASCII letters compare without case), compiled
// once and matched against file names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace archiver {

class TMask {
public:
    static constexpr int kMaxStarGroups = 30;

    // Compiles the mask; more than 30 "*" groups raise "'%s' is an invalid mask at (%d)".
    explicit TMask(std::string_view mask);
    bool Matches(std::string_view name) const;

private:
    enum class Kind : std::uint8_t { Literal = 0, AnyChar = 1 };
    struct State {
        bool skip = false;
        Kind kind = Kind::Literal;
        unsigned char ch = 0;  // literal in upper case; 0 matches only the end of the name
    };
    bool try_from(std::string_view name, std::size_t p, std::size_t s,
                  std::vector<std::pair<std::size_t, std::size_t>>& stack) const;
    std::vector<State> states_;
};

bool MatchFileMask(std::string_view name, std::string_view mask);

}  // namespace archiver
