// Text encodings of binary data (TStringFormat and its descendants) and their registry.
// A format "class" is a stateless singleton; the registry holds pointers to them.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillamo::cipher {

class EStringFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies bytes in both directions (format id 1).
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    virtual std::string ToRaw(std::string_view text) const;
    virtual std::string FromRaw(std::string_view bytes) const;
    virtual std::string DisplayName() const;
    virtual int FormatId() const;
    virtual bool Accepts(std::string_view text, bool toRaw) const;
    // Digits first, then the further characters allowed in input; empty for the copying format.
    virtual std::string_view Alphabet() const;

    static const TStringFormat& Instance();
};

// Hexadecimal, upper-case digits; "0x" and "$" prefixes are understood (id 16).
class TStringFormat_HEX : public TStringFormat {
public:
    std::string ToRaw(std::string_view text) const override;
    std::string FromRaw(std::string_view bytes) const override;
    std::string DisplayName() const override;
    int FormatId() const override;
    bool Accepts(std::string_view text, bool toRaw) const override;
    std::string_view Alphabet() const override;
    static const TStringFormat_HEX& Instance();
};

// Hexadecimal with lower-case digits (id 1016).
class TStringFormat_HEXL final : public TStringFormat_HEX {
public:
    std::string DisplayName() const override;
    int FormatId() const override;
    std::string_view Alphabet() const override;
    static const TStringFormat_HEXL& Instance();
};

// Base64 of RFC 2045 with "=" padding and no line breaks (id 4196, the default format).
class TStringFormat_MIME64 final : public TStringFormat_HEX {
public:
    std::string ToRaw(std::string_view text) const override;
    std::string FromRaw(std::string_view bytes) const override;
    std::string DisplayName() const override;
    int FormatId() const override;
    std::string_view Alphabet() const override;
    static const TStringFormat_MIME64& Instance();
};

// UU coding: lines of up to 45 bytes, each a length character and four digits per three bytes
// (id 21845).
class TStringFormat_UU : public TStringFormat {
public:
    std::string ToRaw(std::string_view text) const override;
    std::string FromRaw(std::string_view bytes) const override;
    std::string DisplayName() const override;
    int FormatId() const override;
    bool Accepts(std::string_view text, bool toRaw) const override;
    std::string_view Alphabet() const override;
    static const TStringFormat_UU& Instance();

private:
    bool Decode(std::string_view text, std::string* out) const;
};

// XX coding: UU's layout over another digit set (id 22616).
class TStringFormat_XX final : public TStringFormat_UU {
public:
    std::string DisplayName() const override;
    int FormatId() const override;
    std::string_view Alphabet() const override;
    static const TStringFormat_XX& Instance();
};

using TStringFormatClass = const TStringFormat*;

inline constexpr int DefaultStringFormatId = 4196;

// The registered format with this id (-1: the default id), or null.
TStringFormatClass FindStringFormat(int id);
// Registers formats, replacing a registered one with the same id.
void AddStringFormats(std::initializer_list<TStringFormatClass> formats);

// Text to bytes and back through the format with this id; empty input or id 0 give empty output.
std::string FormatToRaw(std::string_view text, int id);
std::string RawToFormat(std::string_view bytes, int id);

}  // namespace quillamo::cipher
