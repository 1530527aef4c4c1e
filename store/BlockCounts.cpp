/*
 * Turns history entry names into counts per local calendar day and per reason, over a window of
 * days that ends today, and renders them as a semicolon-separated table. Each entry's date is read
 * with the user's short date format. An entry that does not read is counted as undated, one before
 * the window as older, and one after today is dropped without being counted. Reasons are gathered
 * in a sorted map, so the columns come out alphabetical, and every day of the window gets a row,
 * with zeros where no entry fell.
 */
#include "store/BlockCounts.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/codepage/Cp1252.h"

namespace gx {
namespace {

struct Day {
    int year, month, day;
    auto operator<=>(const Day&) const = default;
};

// The local calendar day `back` days before the one of `when`: noon of that day, normalised by
// mktime, so that a day of 23 or 25 hours still counts once.
Day DayBefore(std::time_t when, int back) {
    std::tm local{};
    localtime_r(&when, &local);
    // Stepping tm_mday back and letting mktime normalise it handles month and year borrows: five
    // days back from 3 March gives -2, which becomes the end of February. With the hour at noon, a
    // 23- or 25-hour day cannot push the result onto a neighbouring day, and an isdst of -1 lets
    // mktime choose.
    local.tm_mday -= back;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    std::mktime(&local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The date at the start of an entry's first field, read in the format it was written in.
bool ReadDay(const std::string& date, const DateTimeFormat& format, Day& day) {
    std::tm read{};
    // When the format fills no day, tm_mday stays 0 and the date is rejected.
    read.tm_mday = 0;
    const char* end = strptime(date.c_str(), format.shortDate.c_str(), &read);
    // Only the end of the text or a space (the time) may follow the date, so trailing characters
    // make the entry undated.
    if (end == nullptr || (*end != '\0' && *end != ' ') || read.tm_mday == 0) {
        return false;
    }
    day = {read.tm_year + 1900, read.tm_mon + 1, read.tm_mday};
    return true;
}

std::string CsvField(const std::string& text) {
    // A field holding ; " CR or LF is wrapped in quotes, with each inner quote doubled: a"b
    // becomes "a""b".
    if (text.find_first_of(";\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

BlockCounts CountBlocksPerDay(const std::vector<std::string>& entryNames,
                              const DateTimeFormat& format, std::time_t today, int days) {
    BlockCounts counts;
    // Values below 1 become 1, so the window always holds today.
    days = std::max(days, 1);
    std::map<Day, std::map<std::string, int>> perDay;
    std::map<std::string, int> reasons;
    const Day first = DayBefore(today, days - 1);
    const Day last = DayBefore(today, 0);
    for (const std::string& name : entryNames) {
        Day day{};
        if (!ReadDay(ExtractField(name, 1), format, day)) {
            ++counts.undated;
            continue;
        }
        if (day < first || day > last) {
            // A date after today also lands here but is counted neither as older nor as undated.
            counts.older += day < first ? 1 : 0;
            continue;
        }
        // The reason is the last field: an address may hold "|".
        const std::string reason = name.substr(name.rfind('|') + 1);
        ++perDay[day][reason];
        // Touching the key records the reason, so it gets a column.
        reasons[reason];
    }
    for (const auto& [reason, unused] : reasons) {
        counts.reasons.push_back(reason);
    }
    // The days are rebuilt from `today` rather than taken from perDay, so a day without entries
    // still gets a row; the oldest comes first.
    for (int back = days - 1; back >= 0; --back) {
        const Day day = DayBefore(today, back);
        BlockDay row{day.year, day.month, day.day, {}};
        for (const std::string& reason : counts.reasons) {
            const auto found = perDay.find(day);
            row.counts.push_back(found == perDay.end() || !found->second.contains(reason)
                                     ? 0
                                     : found->second.at(reason));
        }
        counts.days.push_back(std::move(row));
    }
    return counts;
}

std::string BlockCountsCsv(const BlockCounts& counts) {
    // Reasons are converted from Windows-1252 to UTF-8 before quoting. Dates are always written
    // year-month-day, whatever the user's format.
    std::string csv = "Jour";
    for (const std::string& reason : counts.reasons) {
        csv += ";" + CsvField(Cp1252ToUtf8(reason));
    }
    csv += "\r\n";
    for (const BlockDay& day : counts.days) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", day.year, day.month, day.day);
        csv += date;
        for (const int count : day.counts) {
            csv += ";" + std::to_string(count);
        }
        csv += "\r\n";
    }
    return csv;
}

}  // namespace gx
