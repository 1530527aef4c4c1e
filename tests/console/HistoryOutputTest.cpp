// `gardalix --history [--since Nd] [--csv]`: the options read or refused with a French message,
// the entries of the period, and the blocks per day and reason for a spreadsheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "console/ProgramStart.h"
#include "platform/codepage/Cp1252.h"

namespace gx {
namespace {

std::time_t Noon(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class HistoryOutputTest : public ::testing::Test {
  protected:
    // The French formats, whatever this machine's regional settings.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    void TearDown() override { ::unsetenv("LC_ALL"); }

    const std::vector<LogValue> entries_ = {
        {"01/12/2026 10:00:00|old.example/|" + Cp1252("Site malveillant"), ""},
        {"10/12/2026 10:00:00|a.example/x|y|" + Cp1252("Site adulte"), "/usr/bin/firefox"},
        {"11/12/2026 09:00:00|b.example/|" + Cp1252("Site malveillant"), ""},
    };
};

TEST_F(HistoryOutputTest, TheOptionsReadOrAreRefusedWithTheirReason) {
    const struct {
        std::vector<std::string> options;
        const char* refused;  // part of the message, or nullptr
    } cases[] = {
        {{"--csv"}, nullptr},
        {{"--since", "2d"}, nullptr},
        {{"--since", "30d", "--csv"}, nullptr},
        {{"--since"}, "option inconnue"},
        {{"--since", "30"}, "nombre de jours"},
        {{"--since", "0d"}, "nombre de jours"},
        {{"--since", "-3d"}, "nombre de jours"},
        {{"--since", "99999d"}, "nombre de jours"},
        {{"--since", "3dd"}, "nombre de jours"},
        {{"--json"}, "option inconnue : --json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::string error;
        const auto output = HistoryOutput(c.options, entries_, Noon(2026, 12, 11), error);
        if (c.refused == nullptr) {
            EXPECT_TRUE(output) << error;
        } else {
            EXPECT_FALSE(output);
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        }
    }
}

TEST_F(HistoryOutputTest, PrintsThePeriodsEntriesOrItsBlocksPerDayAndReason) {
    std::string error;
    EXPECT_EQ(HistoryOutput({"--since", "2d"}, entries_, Noon(2026, 12, 11), error),
              "10/12/2026 10:00:00\ta.example/x\ty|Site adulte\t/usr/bin/firefox\n"
              "11/12/2026 09:00:00\tb.example/\tSite malveillant\t\n");
    EXPECT_EQ(HistoryOutput({"--since", "3d", "--csv"}, entries_, Noon(2026, 12, 11), error),
              "Jour;Site adulte;Site malveillant\r\n2026-12-09;0;0\r\n2026-12-10;1;0\r\n"
              "2026-12-11;0;1\r\n");
    // Thirty days when no period is given: the first of December is in.
    const auto month = HistoryOutput({"--csv"}, entries_, Noon(2026, 12, 11), error);
    ASSERT_TRUE(month);
    EXPECT_NE(month->find("2026-12-01;0;1\r\n"), std::string::npos);
    EXPECT_NE(month->find("2026-11-12;0;0\r\n"), std::string::npos);
    EXPECT_EQ(month->find("2026-11-11"), std::string::npos);
}

}  // namespace
}  // namespace gx
