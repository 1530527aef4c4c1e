// Blocks per day by reason, from a hive holding known entries: the counts of each day and
// reason, the days without blocks, the entries outside the period or whose date does not read,
// the daylight-saving days, and the table a spreadsheet reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/codepage/Cp1252.h"
#include "platform/registry/TempHive.h"
#include "store/BlockCounts.h"
#include "store/GX_ConfigReg.h"

namespace gx {
namespace {

using BlockCountsTest = testing::TempHiveTest;

const DateTimeFormat kFrench{"%d/%m/%Y", "%H:%M:%S"};

// Noon local time of a calendar day.
std::time_t Noon(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    ReadLogEntries(names);
    return names;
}

// Runs with the French time zone, whose clocks change on the last Sundays of March and October.
class InParis {
  public:
    InParis() {
        const char* old = std::getenv("TZ");
        old_ = old ? old : "";
        hadOne_ = old != nullptr;
        ::setenv("TZ", "Europe/Paris", 1);
        ::tzset();
    }
    ~InParis() {
        hadOne_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::string old_;
    bool hadOne_ = false;
};

TEST_F(BlockCountsTest, CountsEachDayAndReasonOfThePeriodFromTheHistory) {
    InParis paris;
    const std::string malware = Cp1252("Site malveillant");
    const std::string adult = Cp1252("Site adulte");
    for (const auto& [date, url, reason] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"09/12/2026 08:00:00", "a.example/", malware},
             {"09/12/2026 23:59:59", "b.example/", malware},
             {"09/12/2026", "c.example/x|y", adult},  // midnight: the date alone; "|" in it
             {"11/12/2026 10:00:00", "d.example/", adult},
             {"10/11/2026 10:00:00", "old.example/", malware},  // before the period
             {"2026-12-10 10:00", "e.example/", malware},       // another format: not guessed
         }) {
        ASSERT_TRUE(AddLogEntry(date, url, reason));
    }
    const BlockCounts counts = CountBlocksPerDay(Names(), kFrench, Noon(2026, 12, 11), 3);
    EXPECT_EQ(counts.reasons, (std::vector<std::string>{adult, malware}));
    ASSERT_EQ(counts.days.size(), 3u);
    const struct {
        int day;
        std::vector<int> counts;
    } expected[] = {{9, {1, 2}}, {10, {0, 0}}, {11, {1, 0}}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(counts.days[i].year, 2026);
        EXPECT_EQ(counts.days[i].month, 12);
        EXPECT_EQ(counts.days[i].day, expected[i].day);
        EXPECT_EQ(counts.days[i].counts, expected[i].counts);
    }
    EXPECT_EQ(counts.older, 1);
    EXPECT_EQ(counts.undated, 1);
    EXPECT_EQ(BlockCountsCsv(counts),
              "Jour;Site adulte;Site malveillant\r\n2026-12-09;1;2\r\n2026-12-10;0;0\r\n"
              "2026-12-11;1;0\r\n");
}

TEST_F(BlockCountsTest, TheDaysOfAClockChangeAreOneDayEachAndMonthsRollOver) {
    InParis paris;
    const std::string malware = Cp1252("Site malveillant");
    // 29 March 2026 has 23 hours in Paris, 25 October 2026 has 25.
    for (const char* date : {"28/03/2026 23:30:00", "29/03/2026 00:30:00", "29/03/2026 23:30:00",
                             "30/03/2026 00:30:00", "25/10/2026 02:30:00", "25/10/2026 23:30:00",
                             "26/10/2026 00:10:00"}) {
        ASSERT_TRUE(AddLogEntry(date, std::string("x.example/") + date, malware));
    }
    const struct {
        std::time_t today;
        int days;
        std::vector<std::pair<int, int>> dayAndCount;  // every day of the period
    } cases[] = {
        {Noon(2026, 4, 1), 5, {{28, 1}, {29, 2}, {30, 1}, {31, 0}, {1, 0}}},
        {Noon(2026, 10, 26), 2, {{25, 2}, {26, 1}}},
    };
    for (const auto& c : cases) {
        const BlockCounts counts = CountBlocksPerDay(Names(), kFrench, c.today, c.days);
        ASSERT_EQ(counts.days.size(), c.dayAndCount.size());
        for (std::size_t i = 0; i < counts.days.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(counts.days[i].day, c.dayAndCount[i].first);
            EXPECT_EQ(counts.days[i].counts.at(0), c.dayAndCount[i].second);
        }
    }
}

TEST(BlockCountsCsv, QuotesAReasonThatASpreadsheetWouldSplit) {
    BlockCounts counts;
    counts.reasons = {Cp1252("Pause; \"soir\"")};
    counts.days = {{2026, 1, 2, {4}}};
    EXPECT_EQ(BlockCountsCsv(counts), "Jour;\"Pause; \"\"soir\"\"\"\r\n2026-01-02;4\r\n");
}

}  // namespace
}  // namespace gx
