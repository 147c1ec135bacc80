/*
 * Tests the shared client helpers: the first digit run of a text as an int, the timestamp text
 * under a fixed clock, and the three-digit-per-byte value encoding with its decoding and errors.
 */
#include <gtest/gtest.h>

#include "client/shared/common.h"
#include "client/shared/settings.h"
#include "platform/clock.h"

TEST(ExtraerNumero, TakesTheFirstRunOfDigits) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"ab12cd34", 12}, {"", 0}, {"abc", 0}, {"007", 7}, {"-5", 5}, {"x2147483647", 2147483647},
                 {"9600 bps", 9600}};
    for (const auto& c : cases) EXPECT_EQ(ExtraerNumero(c.text), c.expected) << c.text;
}

TEST(ExtraerNumero, ARunTooLargeIsAConversionError) {
    try {
        ExtraerNumero("a12345678901b");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12345678901' is not a valid integer value");
    }
    // One past INT_MAX is an error, not a wrap.
    EXPECT_THROW(ExtraerNumero("2147483648"), EConvertError);
}

TEST(SelloHora, DayMonthYearAndTimeWithArrow) {
    platform::LocalTime t{2026, 3, 7, 9, 5, 4, 0, 0};
    auto at = platform::from_local(t);
    // Fixes the clock to one instant; the reset after lets later tests see the real clock.
    platform::set_clock_source([at] { return at; });
    EXPECT_EQ(SelloHora(), "07/03/2026 09:05:04 ->");
    platform::set_clock_source(nullptr);
}

TEST(ValueEncoding, EncodesEachCharacterAsThreeDigits) {
    EXPECT_EQ(CodificarValor("9600"), "057054048048");
    EXPECT_EQ(CodificarValor(""), "");
    EXPECT_EQ(CodificarValor("\xF3"), "243");
    EXPECT_EQ(DecodificarValor("057054048048"), "9600");
    // A group shorter than three digits still decodes.
    EXPECT_EQ(DecodificarValor("07"), std::string(1, '\x07'));
    // Values past 255 keep only their low byte: 945 & 0xFF is 177.
    EXPECT_EQ(DecodificarValor("945"), std::string(1, static_cast<char>(945 & 0xFF)));
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(DecodificarValor(CodificarValor(all)), all);
}

TEST(ValueEncoding, AMalformedGroupIsAConversionError) {
    try {
        DecodificarValor("049abc");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // The message quotes the group that failed to convert.
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}
