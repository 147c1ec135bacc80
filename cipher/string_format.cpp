/*
 * Converts between binary strings and text encodings (copy, upper- and lower-case hex, MIME base
 * 64, UU and XX) and looks formats up by numeric id. Each format is a stateless singleton reached
 * through Instance(). Subclasses reuse the parent's conversion code and change Alphabet(), whose
 * first 16 or 64 characters serve as digits and whose remaining characters are tolerated as
 * separators. A mutex-guarded registry, filled on first use with the six built-in singletons, maps
 * ids to format pointers. FormatToRaw and RawToFormat resolve the id, check Accepts, then call
 * ToRaw or FromRaw, throwing EStringFormat on an unknown id or rejected input.
 */
#include "cipher/string_format.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quillamo::cipher {

namespace {

// Only the first "%s" is replaced, and a pattern without one comes back unchanged; e.g. "x %s y"
// with "HEX" gives "x HEX y".
std::string format_message(const char* pattern, const std::string& arg) {
    std::string s(pattern);
    auto at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, arg);
    return s;
}

// True when every character of text occurs in alphabet; empty text gives true.
bool all_in(std::string_view text, std::string_view alphabet) {
    for (char c : text)
        if (alphabet.find(c) == std::string_view::npos) return false;
    return true;
}

// Gives the digit value 0..15 of a hex character in either case and -1 for anything else, so
// callers can skip separators.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Upper-cases ASCII letters only; bytes outside 'a'..'z' pass through unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// --- copying format ---------------------------------------------------------------------------

std::string TStringFormat::ToRaw(std::string_view text) const { return std::string(text); }
// For the copying format, both directions return the input unchanged, and Accepts takes any input.
std::string TStringFormat::FromRaw(std::string_view bytes) const { return std::string(bytes); }
std::string TStringFormat::DisplayName() const { return "copy Input to Output"; }
int TStringFormat::FormatId() const { return 1; }
bool TStringFormat::Accepts(std::string_view, bool) const { return true; }
std::string_view TStringFormat::Alphabet() const { return {}; }
const TStringFormat& TStringFormat::Instance() {
    static const TStringFormat instance;
    return instance;
}

// --- hexadecimal ------------------------------------------------------------------------------

std::string TStringFormat_HEX::ToRaw(std::string_view text) const {
    std::string out;
    // pending holds a high nibble until its low nibble arrives, with -1 meaning none. A trailing
    // odd digit is dropped, so "ABC" gives the single byte 0xAB.
    int pending = -1;
    bool restarted = false;
    for (char c : text) {
        c = ascii_upper(c);
        // For "0x1F", '0' becomes a pending nibble, 'X' discards it, and then "1F" yields byte
        // 0x1F. Only the first X or $ restarts; later ones are skipped, so "$12$34" gives 0x12
        // 0x34.
        if (c == 'X' || c == '$') {
            if (!restarted) {  // the first prefix character drops what was read before it
                out.clear();
                pending = -1;
                restarted = true;
            }
            continue;
        }
        int v = hex_value(c);
        // Blanks, brackets, 'h' and other non-hex characters are skipped without resetting a
        // pending nibble, so "A B" reads as 0xAB.
        if (v < 0) continue;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<char>(pending << 4 | v));
            pending = -1;
        }
    }
    return out;
}

// Writes two digits per byte, high nibble first, taken from the first 16 characters of the virtual
// Alphabet(). The lower-case subclass therefore emits "ff" where this one emits "FF".
std::string TStringFormat_HEX::FromRaw(std::string_view bytes) const {
    auto digits = Alphabet();
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string TStringFormat_HEX::DisplayName() const { return "Hexadecimal"; }
int TStringFormat_HEX::FormatId() const { return 16; }
// Only text-to-bytes input is checked, against the whole alphabet including separators; bytes to
// encode are always accepted. The MIME64 subclass inherits this check with its own alphabet.
bool TStringFormat_HEX::Accepts(std::string_view text, bool toRaw) const { return !toRaw || all_in(text, Alphabet()); }
std::string_view TStringFormat_HEX::Alphabet() const {
    return "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
}
const TStringFormat_HEX& TStringFormat_HEX::Instance() {
    static const TStringFormat_HEX instance;
    return instance;
}

// The hex conversion is inherited and only the alphabet differs. That changes the digits FromRaw
// writes, while ToRaw still reads either case.
std::string TStringFormat_HEXL::DisplayName() const { return "Hexadecimal lowercase"; }
int TStringFormat_HEXL::FormatId() const { return 1016; }
std::string_view TStringFormat_HEXL::Alphabet() const {
    return "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
}
const TStringFormat_HEXL& TStringFormat_HEXL::Instance() {
    static const TStringFormat_HEXL instance;
    return instance;
}

// --- MIME base 64 -----------------------------------------------------------------------------

std::string TStringFormat_MIME64::ToRaw(std::string_view text) const {
    auto alphabet = Alphabet();
    // The 64 digits and the padding character, other characters skipped; the text counts as
    // padded with "=" to whole groups of four.
    std::string symbols;
    for (char c : text) {
        auto at = alphabet.find(c);
        // Index 64 is '=', so at <= 64 keeps the 64 digits plus padding and drops the separators
        // that follow them in the alphabet.
        if (at != std::string_view::npos && at <= 64) symbols.push_back(c);
    }
    while (symbols.size() % 4) symbols.push_back('=');
    std::string out;
    out.reserve(symbols.size() / 4 * 3);
    // Each group of four symbols gives 24 bits, and the '=' count cuts the output to 3 minus pads
    // bytes. For "QQ==", two digits of value 16 give v = 0x410000 with 2 pads, so one byte, 0x41,
    // is produced.
    for (std::size_t i = 0; i < symbols.size(); i += 4) {
        std::uint32_t v = 0;
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            char c = symbols[i + k];
            auto digit = c == '=' ? 0 : alphabet.find(c);
            if (c == '=') ++pads;
            v = v << 6 | static_cast<std::uint32_t>(digit);
        }
        // min(pads, 3) keeps the count non-negative, so a group made only of padding yields no
        // bytes.
        for (int k = 0; k < 3 - std::min(pads, 3); ++k) out.push_back(static_cast<char>(v >> (16 - 8 * k)));
    }
    return out;
}

// Each started group of three bytes gives four symbols: n bytes present yield n+1 digits and the
// rest are '='. Missing bytes are zero-filled in v, so byte 0x41 gives "QQ==", the reverse of
// ToRaw's trace.
std::string TStringFormat_MIME64::FromRaw(std::string_view bytes) const {
    auto digits = Alphabet();
    std::string out;
    // (size + 2) / 3 * 4 is the exact output length; for example, 4 bytes give 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

std::string TStringFormat_MIME64::DisplayName() const { return "MIME Base 64"; }
int TStringFormat_MIME64::FormatId() const { return 4196; }
std::string_view TStringFormat_MIME64::Alphabet() const {
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
}
const TStringFormat_MIME64& TStringFormat_MIME64::Instance() {
    static const TStringFormat_MIME64 instance;
    return instance;
}

// --- UU and XX --------------------------------------------------------------------------------

namespace {
// The UU digits are the 64 characters from '`' through '_'. Indices 64 onward (blank, tab, line
// breaks) are tolerated only as separators, which Decode skips because it takes indices below 64.
constexpr std::string_view uu_alphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
static_assert(uu_alphabet.size() == 68);
}  // namespace

// Splits the bytes into lines of at most 45, each starting with digits[n] followed by four digits
// per started triple, zero-filled at the end. No line breaks are written, because Decode finds
// each line from its length digit alone. E.g. 46 bytes give a length-45 line of 60 digits, then
// digits[1] and four more digits.
std::string TStringFormat_UU::FromRaw(std::string_view bytes) const {
    auto digits = Alphabet();
    std::string out;
    for (std::size_t line = 0; line < bytes.size(); line += 45) {
        std::size_t n = std::min<std::size_t>(45, bytes.size() - line);
        out.push_back(digits[n]);
        for (std::size_t i = 0; i < n; i += 3) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 3; ++k)
                v = v << 8 | (i + k < n ? static_cast<unsigned char>(bytes[line + i + k]) : 0u);
            for (int k = 0; k < 4; ++k) out.push_back(digits[(v >> (18 - 6 * k)) & 63]);
        }
    }
    return out;
}

// Reads line after line: a length character (position 0..45), then four digits for every started
// group of three bytes. Characters outside the 64 digits (line breaks, blanks) are skipped
// between symbols. False on a bad length or a line cut short.
bool TStringFormat_UU::Decode(std::string_view text, std::string* out) const {
    auto alphabet = Alphabet();
    std::size_t pos = 0;
    // Advances pos past any non-digit and yields the next digit index 0..63; it returns false at
    // the end of the text.
    auto next_digit = [&](int& value) {
        while (pos < text.size()) {
            auto at = alphabet.find(text[pos++]);
            if (at != std::string_view::npos && at < 64) {
                value = static_cast<int>(at);
                return true;
            }
        }
        return false;
    };
    int length = 0;
    // Empty text, or text of separators only, decodes to nothing and returns true. A length digit
    // of 0 reads no groups.
    while (next_digit(length)) {
        if (length > 45) return false;
        for (int done = 0; done < length; done += 3) {
            std::uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                int d = 0;
                if (!next_digit(d)) return false;
                v = v << 6 | static_cast<std::uint32_t>(d);
            }
            // out may be null so that Accepts can validate without building output. The last group
            // emits only the bytes still within length.
            if (out)
                for (int k = 0; k < 3 && done + k < length; ++k) out->push_back(static_cast<char>(v >> (16 - 8 * k)));
        }
    }
    return true;
}

std::string TStringFormat_UU::ToRaw(std::string_view text) const {
    std::string out;
    // Throws the same message FormatToRaw uses, for callers that reach ToRaw without going through
    // Accepts.
    if (!Decode(text, &out)) throw EStringFormat(format_message("Input is not an valid %s Format.", DisplayName()));
    return out;
}

bool TStringFormat_UU::Accepts(std::string_view text, bool toRaw) const {
    // Text to decode must use only alphabet characters and must decode completely; bytes to encode
    // are always accepted.
    return !toRaw || (all_in(text, Alphabet()) && Decode(text, nullptr));
}

std::string TStringFormat_UU::DisplayName() const { return "UU Coding"; }
int TStringFormat_UU::FormatId() const { return 21845; }
std::string_view TStringFormat_UU::Alphabet() const { return uu_alphabet; }
const TStringFormat_UU& TStringFormat_UU::Instance() {
    static const TStringFormat_UU instance;
    return instance;
}

// XX reuses UU's Decode, FromRaw and Accepts. Its 64 digits are "+-", the decimal digits and the
// upper- and lower-case letters, followed by separators.
std::string TStringFormat_XX::DisplayName() const { return "XX Coding"; }
int TStringFormat_XX::FormatId() const { return 22616; }
std::string_view TStringFormat_XX::Alphabet() const {
    return "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";
}
const TStringFormat_XX& TStringFormat_XX::Instance() {
    static const TStringFormat_XX instance;
    return instance;
}

// --- registry ---------------------------------------------------------------------------------

namespace {
// Built on the first call of registry() as a function-local static, so the six built-in formats
// are present before any lookup or addition. It holds non-owning pointers, so added formats must
// stay alive while registered.
struct Registry {
    std::mutex lock;
    std::vector<TStringFormatClass> formats;
    Registry() {
        formats = {&TStringFormat::Instance(),        &TStringFormat_HEX::Instance(),
                   &TStringFormat_HEXL::Instance(),   &TStringFormat_MIME64::Instance(),
                   &TStringFormat_UU::Instance(),     &TStringFormat_XX::Instance()};
    }
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

// -1 stands for DefaultStringFormatId, which is MIME64's 4196. The search is linear, the first
// format with the id wins, and null is returned when none matches.
TStringFormatClass FindStringFormat(int id) {
    if (id == -1) id = DefaultStringFormatId;
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (auto* f : r.formats)
        if (f->FormatId() == id) return f;
    return nullptr;
}

// Null pointers and id -1 are skipped, since -1 is the default alias in FindStringFormat. A format
// whose id is already present replaces the old entry in place, keeping the order; otherwise it is
// appended. Adding a format with id 16, for example, replaces the built-in hex.
void AddStringFormats(std::initializer_list<TStringFormatClass> formats) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (auto* f : formats) {
        if (!f || f->FormatId() == -1) continue;
        bool replaced = false;
        for (auto*& g : r.formats)
            if (g->FormatId() == f->FormatId()) {
                g = f;
                replaced = true;
                break;
            }
        if (!replaced) r.formats.push_back(f);
    }
}

namespace {
// Turns an unknown id into an EStringFormat that names the id.
TStringFormatClass require_format(int id) {
    auto* f = FindStringFormat(id);
    if (!f) throw EStringFormat("String Format \"" + std::to_string(id) + "\" not exists.");
    return f;
}
}  // namespace

std::string FormatToRaw(std::string_view text, int id) {
    // Returns early before any lookup, so id 0 never needs a registered format.
    if (text.empty() || id == 0) return {};
    auto* f = require_format(id);
    if (!f->Accepts(text, true)) throw EStringFormat(format_message("Input is not an valid %s Format.", f->DisplayName()));
    return f->ToRaw(text);
}

std::string RawToFormat(std::string_view bytes, int id) {
    if (bytes.empty() || id == 0) return {};
    auto* f = require_format(id);
    // Every built-in format returns true when toRaw is false, so this throw only comes from a
    // registered format that overrides Accepts.
    if (!f->Accepts(bytes, false))
        throw EStringFormat(format_message("Input can not be convert to %s Format.", f->DisplayName()));
    return f->FromRaw(bytes);
}

}  // namespace quillamo::cipher
