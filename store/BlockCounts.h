// Blocks per day over the last days, by reason: what the history tab draws as a chart and
// `gardalix --history --since 30d --csv` prints for a spreadsheet.
//
// Counted from the history's entries as stored ("date time|address|reason", Windows-1252), their
// date read back in the format they were written in (the user's regional one, DateTimeFormat);
// an entry whose date does not read in it is counted apart, never guessed. Days are the
// calendar days of the local time zone, so a day of a daylight-saving change is one day like
// any other. Pure text and calendar work: no hive, no clock (`today` is given).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "store/GX_ConfigReg.h"

namespace gx {

struct BlockDay {
    int year = 0;
    int month = 0;            // 1..12
    int day = 0;              // 1..31
    std::vector<int> counts;  // one per reason of BlockCounts::reasons
};

struct BlockCounts {
    std::vector<std::string> reasons;  // Windows-1252, in alphabetical order
    std::vector<BlockDay> days;        // the oldest first, every day of the period, today last
    int undated = 0;                   // entries whose date does not read
    int older = 0;                     // entries before the period
};

// The last `days` days up to the local calendar day of `today`, entry names as ReadLogEntries
// gives them.
BlockCounts CountBlocksPerDay(const std::vector<std::string>& entryNames,
                              const DateTimeFormat& format, std::time_t today, int days);

// The table for a spreadsheet, UTF-8: "Jour;<reason>;...", then one line per day
// ("2026-12-11;3;0;1"), lines ended by CR LF as spreadsheets expect; a reason holding ";" or '"'
// is quoted.
std::string BlockCountsCsv(const BlockCounts& counts);

}  // namespace gx
