// Keys, threshold, order and table choice of the end of session.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/end/upgrades.h"

namespace {

platform::LocalTime Day(int y, int m, int d) {
    platform::LocalTime t;
    t.year = y;
    t.month = m;
    t.day = d;
    return t;
}

TEST(UpgradeKey, NamesAndKeys) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> key;
    };
    const Case cases[] = {
        {"01022026.UPG", 20260201},          // all offices: yyyymmdd
        {"01022026.upg", 20260201},          // extension in any case
        {"31122099.Upg", 20991231},
        {"010220260042", 202602010042LL},    // one office: yyyymmdd + office code
        {"0102202x.UPG", std::nullopt},      // key characters that are not digits are skipped
        {"01022026ABCD", std::nullopt},
        {"01022026 042", std::nullopt},
        {"01022026.UP", std::nullopt},       // not 12 characters
        {"01022026.UPG.ok", std::nullopt},   // the marker of an applied archive
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ClaveUpgrade(c.name), c.key) << c.name;
}

TEST(UpgradeKey, ThresholdTakesEveryAllOfficeArchiveAndOfficeArchivesUpToToday) {
    const std::int64_t t = UmbralUpgrades(Day(2026, 2, 1));
    EXPECT_EQ(t, 202602019999LL);
    EXPECT_LE(*ClaveUpgrade("31122099.UPG"), t);  // an all-office archive dated far ahead is due
    EXPECT_LE(*ClaveUpgrade("010220269999"), t);  // an office archive of today is due
    EXPECT_GT(*ClaveUpgrade("020220260000"), t);  // one of tomorrow waits
}

TEST(UpgradeTable, KeepsTheFirstTwentyNamesThatHaveAKey) {
    std::vector<std::string> names;
    for (int i = 1; i <= 25; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d012026.UPG", i);
        names.push_back(buf);
        if (i == 3) names.push_back("03012026.UPG.ok");
        if (i == 5) names.push_back("xx012026.UPG");
    }
    auto table = TablaUpgrades(names);
    ASSERT_EQ(table.size(), kMaxUpgrades);
    EXPECT_EQ(table.front().Nombre, "01012026.UPG");
    EXPECT_EQ(table.back().Nombre, "20012026.UPG");
}

TEST(UpgradeTable, InsertionSortIsStable) {
    std::vector<TEntradaUpgrade> t = {{"a", 5}, {"b", 3}, {"c", 5}, {"d", 3}, {"e", 1}, {"f", 202601010001LL}};
    OrdenarUpgrades(t);
    std::string order;
    for (const auto& e : t) order += e.Nombre;
    EXPECT_EQ(order, "ebdacf");
}

TEST(TableChoice, KeyOfANameIsItsDateFromTheFirstEightDigits) {
    EXPECT_EQ(ClaveTabla("15012026.tab"), 20260115);
    EXPECT_EQ(ClaveTabla("tarifa-15-01-2026.tab"), 20260115);
    EXPECT_EQ(ClaveTabla("150120269.cos"), 20260115);
    EXPECT_EQ(ClaveTabla("1501202.tab"), 0);
    EXPECT_EQ(ClaveTabla("tarifas.tab"), 0);
}

TEST(TableChoice, NewestNotAfterTodayFirstAmongEqualDates) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{"01012026.tab", "15012026.tab", "10012026.tab"}, "15012026.tab"},
        {{"15012026a.tab", "15012026b.tab"}, "15012026a.tab"},  // equal dates: the first found
        {{"20012026.tab", "21012026.tab"}, "20012026.tab"},     // today is the limit
        {{"21012026.tab"}, std::nullopt},                       // only future tables
        {{"2001202.tab", "tarifas.tab"}, std::nullopt},         // fewer than 8 digits
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ElegirTabla(c.names, 20260120), c.chosen);
}

TEST(BorrarBat, FiveLinesByteForByte) {
    EXPECT_EQ(TextoBorrarBat("C:\\REVIDIZ\\quillamo.exe"),
              ":BorrarExe\r\n"
              "del \"C:\\REVIDIZ\\quillamo.exe\"\r\n"
              "if exist C:\\REVIDIZ\\quillamo.exe goto BorrarExe\r\n"
              "rename quillamo.new quillamo.exe\r\n"
              "del \"Borrar.bat\"\r\n");
}

}  // namespace
