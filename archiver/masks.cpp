#include "archiver/masks.h"

#include <stdexcept>
#include <tuple>

#include "archiver/errors.h"

namespace archiver {
namespace {
unsigned char ascii_up(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }
unsigned char at(std::string_view s, std::size_t p) { return p < s.size() ? static_cast<unsigned char>(s[p]) : 0; }
}  // namespace

// Windows-1252 has no double-byte characters, so every byte is one character here.
TMask::TMask(std::string_view mask) {
    bool pending_skip = false;
    int skip_states = 0;
    auto add = [&](State st, std::size_t position) {
        st.skip = pending_skip;
        pending_skip = false;
        if (st.skip && ++skip_states > kMaxStarGroups)
            throw std::runtime_error(format_message("'%s' is an invalid mask at (%d)",
                                                    {std::string(mask), static_cast<std::int64_t>(position)}));
        states_.push_back(st);
    };
    for (std::size_t i = 0; i < mask.size(); ++i) {
        auto c = static_cast<unsigned char>(mask[i]);
        if (c == '*') {
            pending_skip = true;
        } else if (c == '?') {
            if (!pending_skip) add(State{false, Kind::AnyChar, 0}, i + 1);
        } else {
            add(State{false, Kind::Literal, ascii_up(c)}, i + 1);
        }
    }
    add(State{false, Kind::Literal, 0}, mask.size() + 1);
}

bool TMask::try_from(std::string_view name, std::size_t p, std::size_t s,
                     std::vector<std::pair<std::size_t, std::size_t>>& stack) const {
    for (; s < states_.size(); ++s) {
        const State& st = states_[s];
        if (st.skip) {
            while (at(name, p) != 0 && ascii_up(at(name, p)) != st.ch) ++p;
            if (at(name, p) != 0) stack.emplace_back(p + 1, s);
        }
        if (st.kind == Kind::Literal) {
            if (ascii_up(at(name, p)) != st.ch) return false;
        } else if (at(name, p) == 0) {
            return false;  // "?" needs a character: never step past the end of the name
        }
        ++p;
    }
    return true;
}

bool TMask::Matches(std::string_view name) const {
    // Names end at their first zero byte, as the compiled end state expects.
    if (auto z = name.find('\0'); z != std::string_view::npos) name = name.substr(0, z);
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    stack.reserve(kMaxStarGroups + 1);
    std::size_t p = 0, s = 0;
    for (;;) {
        if (try_from(name, p, s, stack)) return true;
        if (stack.empty()) return false;
        std::tie(p, s) = stack.back();
        stack.pop_back();
    }
}

bool MatchFileMask(std::string_view name, std::string_view mask) { return TMask(mask).Matches(name); }

}  // namespace archiver
