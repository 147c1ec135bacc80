// Archiver errors: EZAException with its numeric code, the message table and message composition.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace archiver {

// One argument of a "%s" / "%d" message.
using FormatArg = std::variant<std::string, std::int64_t>;

// Formats "%s", "%d" (also with a width, "%5d") and "%%" in order from the arguments. A placeholder
// without an argument is kept as written.
std::string format_message(std::string_view fmt, std::initializer_list<FormatArg> args);

// Message-table index of a raised code (0, "Unknown error", for a code the table does not list).
int error_index_of(int code);
// Text of a table index (empty for 32..40 and outside the table).
std::string_view error_text(int index);

class EZAException : public std::runtime_error {
public:
    // The table text unformatted; component_name is the raising archiver's name (may be empty).
    explicit EZAException(int code, std::string_view component_name = {});
    // The table text formatted with the arguments.
    EZAException(int code, std::string_view component_name, std::initializer_list<FormatArg> args);
    // The table text formatted, followed by ". " and the system's reason of the failure.
    EZAException(int code, std::string_view component_name, std::initializer_list<FormatArg> args,
                 std::string_view reason);

    int ErrorCode() const { return error_code_; }
    int NativeError() const { return native_error_; }

    static std::string compose(int code, std::string_view component_name, std::string_view text);

private:
    int error_code_;
    int native_error_;
};

// Codes raised by the archiver.
namespace err {
constexpr int kPutIndex = 1, kGetIndex = 2, kItemRefIndex = 3, kDeleteIndex = 4;
constexpr int kCompressionMode = 5, kNilItem = 6, kWriteIndex = 7;
constexpr int kBadData = 8;
constexpr int kNoFilePart = 9, kNoFileName = 10, kFileNotFound = 12, kNotOpen = 13;
constexpr int kItemIndex = 16, kCannotCreateFile = 19, kCannotCreateDir = 20;
constexpr int kDeleteItemIndex = 21, kUpdateNotStarted = 22, kUpdateItemIndex = 24, kUpdateNotStarted2 = 25;
constexpr int kUpdateNotEnded = 26, kCannotDelete = 27, kInMemoryCreateOnly = 28, kInMemoryNoName = 29;
constexpr int kReadOnly = 32, kCannotOpenSource = 33, kCompressedSize = 34, kNoLocalHeader = 35;
constexpr int kNoZip64End = 40, kZip64Disabled = 41, kZip64Disabled2 = 43, kNoEndRecord = 44;
constexpr int kVolumeOpen = 45, kVolumeWrite = 46, kStubTooLarge = 47, kDamaged = 48;
constexpr int kMultiVolumeOutsideUpdate = 52;
}  // namespace err

}  // namespace archiver
