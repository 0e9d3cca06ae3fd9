// The host's time values: a double whose whole part is the day (day 0 is 1899-12-30, the
// common spreadsheet convention) and whose fraction is the time of day.
#pragma once

#include <cstdint>
#include <string>

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The day number of a calendar date: 2026-12-21 is day 46377.
int64_t DayNumber(int year, int month, int day);
bool IsValidDate(int year, int month, int day);
// The host time of a date and time of day.
double HostDateTime(const CivilTime& time);
// The host time of a count of seconds since the start of day 0.
double HostTimeFromSeconds(int64_t seconds);
// The day (the floor of the time) and the second of that day (its fraction in seconds, rounded
// half away from zero: 0 to 86400) of a host time whose day fits 32 bits; false for any other
// time, NaN included.
bool SplitHostTime(double time, int32_t& day, int32_t& second);
// The calendar date and time of a host time, to the nearest second.
CivilTime CivilFromHostTime(double time);
// "2026-12-21 09:00:00"; with `seconds` false, "2026-12-21 09:00".
std::string FormatHostTime(double time, bool seconds = true);
std::string FormatDate(double time);  // "2026-12-21"
// 0 is Monday ... 6 is Sunday.
int Weekday(int64_t dayNumber);
// --shift: "+02:00", "-05:30" or "02:00" as the seconds to add; false when it is no such shift.
bool ParseShift(const std::string& text, int64_t& seconds);
std::string FormatShift(int64_t seconds);  // "+02:00", "-05:30"
