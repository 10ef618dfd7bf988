// Last-write times as the archive keeps them: an MS-DOS date in the high 16
// bits and an MS-DOS time in the low 16 bits, in local time, to two seconds.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace kelpak {

// The local DOS date and time of a host time.  Times before 1980-01-01 and
// after 2107-12-31 23:59:58 are clamped to the range the fields can hold;
// odd seconds round down.
uint32_t DosFromTime(time_t t);
// The DOS date and time kelpak stores for a file last written at t.  With
// SOURCE_DATE_EPOCH set (seconds since 1970, as reproducible builds set it),
// a later time is clamped to it and the time is written as UTC rather than
// local time, so the same tree gives the same archive on any machine, in any
// time zone, on any day.  Call it only after SourceDateEpochProblem() found
// nothing wrong: an invalid value is taken as unset here.
uint32_t StoredDosTime(time_t t);
// Why SOURCE_DATE_EPOCH cannot be used (naming the variable and its value),
// or "" when it is unset or a valid time.  Valid: decimal digits only, a
// number of seconds a time and a calendar date can hold; "", "-5", "1e9",
// "12x" and values past the largest time are not.
std::string SourceDateEpochProblem();
// The host time of a DOS date and time read as local time; -1 when the value
// is not a date.
time_t TimeFromDos(uint32_t dos);
// "YYYY-MM-DD HH:MM:SS"; "(no valid date)" when it is not a date.
void FormatDos(uint32_t dos, char out[20]);

}  // namespace kelpak
