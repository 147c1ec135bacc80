/*
 * Turns a raised code into its message: kCodes maps the code to an index into kTexts,
 * format_message fills that text's placeholders from the arguments, and compose prefixes the
 * component name and appends the code padded to five digits. Every constructor passes the code
 * through error_index_of both for the stored ErrorCode and for the text, so the two refer to the
 * same table entry, while NativeError keeps the code as raised.
 */
#include "archiver/errors.h"

#include <array>
#include <cstdio>
#include <utility>

namespace archiver {
namespace {
// The empty texts at indices 32 to 40 are never reached through kCodes, whose highest index is 31.
constexpr std::array<std::string_view, 41> kTexts = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find Zip64 directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several times",
    "", "", "", "", "", "", "", "", ""};

// (code, text index), searched in order.
constexpr std::pair<int, int> kCodes[] = {
    {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {7, 1},   {16, 1},  {21, 1},  {24, 1},  {5, 2},
    {6, 3},   {8, 4},   {9, 5},   {10, 5},  {29, 5},  {11, 6},  {12, 6},  {15, 6},  {18, 6},  {30, 6},
    {31, 6},  {38, 6},  {42, 6},  {53, 6},  {54, 6},  {13, 7},  {14, 7},  {17, 8},  {19, 9},  {23, 9},
    {20, 10}, {22, 11}, {25, 11}, {33, 12}, {26, 13}, {27, 14}, {28, 15}, {32, 16}, {34, 17}, {35, 18},
    {36, 19}, {37, 20}, {39, 21}, {40, 22}, {41, 23}, {43, 23}, {44, 24}, {45, 24}, {46, 25}, {47, 26},
    {48, 27}, {49, 28}, {50, 29}, {51, 30}, {52, 31}};
}  // namespace

// Each '%' starts a placeholder made of optional width digits and one conversion character; for
// example "%5d" with 42 gives "   42".
std::string format_message(std::string_view fmt, std::initializer_list<FormatArg> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out.push_back(fmt[i]);
            continue;
        }
        std::size_t j = i + 1;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
        // A '%' whose digits run to the end of fmt has no conversion character, so the rest of fmt
        // is copied as written.
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char conv = fmt[j];
        // Only a bare "%%" yields '%'; "%5%" goes to the next branch and is kept verbatim.
        if (conv == '%' && j == i + 1) {
            out.push_back('%');
            i = j;
            continue;
        }
        // An unknown conversion, or running out of arguments, copies the placeholder with its
        // digits and consumes no argument, so later placeholders still take the arguments in
        // order.
        if ((conv != 's' && conv != 'd') || arg == args.end()) {
            out.append(fmt.substr(i, j - i + 1));
            i = j;
            continue;
        }
        int width = 0;
        for (std::size_t k = i + 1; k < j; ++k) width = width * 10 + (fmt[k] - '0');
        std::string piece;
        // The argument's type decides the output, not the conversion letter: a string fills "%d"
        // and a number fills "%s" alike.
        if (auto s = std::get_if<std::string>(&*arg))
            piece = *s;
        else
            piece = std::to_string(std::get<std::int64_t>(*arg));
        // Width pads on the left with spaces and never truncates a longer piece.
        if (static_cast<int>(piece.size()) < width) piece.insert(0, width - piece.size(), ' ');
        out += piece;
        ++arg;
        i = j;
    }
    return out;
}

// Linear search in kCodes; the first matching pair wins, and an unlisted code gives index 0.
int error_index_of(int code) {
    for (auto [c, index] : kCodes)
        if (c == code) return index;
    return 0;
}

// A negative or too-large index gives an empty view rather than an out-of-bounds read.
std::string_view error_text(int index) {
    if (index < 0 || index >= static_cast<int>(kTexts.size())) return {};
    return kTexts[index];
}

std::string EZAException::compose(int code, std::string_view component_name, std::string_view text) {
    std::string msg;
    if (!component_name.empty()) {
        msg.append(component_name);
        msg += ": ";
    }
    msg.append(text);
    // Formatting with width 5 and then turning the spaces into zeros gives fixed-width digits: 44
    // becomes "   44", then "00044"; a code of six or more digits stays at full length.
    std::string digits = format_message("%5d", {std::int64_t{code}});
    for (char& c : digits)
        if (c == ' ') c = '0';
    return msg + " - Native error: " + digits;
}

// error_code_ stores the table index, while native_error_ stores the raised code itself.
EZAException::EZAException(int code, std::string_view component_name)
    : std::runtime_error(compose(code, component_name, error_text(error_index_of(code)))),
      error_code_(error_index_of(code)),
      native_error_(code) {}

EZAException::EZAException(int code, std::string_view component_name, std::initializer_list<FormatArg> args)
    : std::runtime_error(compose(code, component_name, format_message(error_text(error_index_of(code)), args))),
      error_code_(error_index_of(code)),
      native_error_(code) {}

// The system reason follows the formatted text after ". ", and the native code is appended after
// both.
EZAException::EZAException(int code, std::string_view component_name, std::initializer_list<FormatArg> args,
                           std::string_view reason)
    : std::runtime_error(compose(code, component_name,
                                 format_message(error_text(error_index_of(code)), args) + ". " + std::string(reason))),
      error_code_(error_index_of(code)),
      native_error_(code) {}

}  // namespace archiver
