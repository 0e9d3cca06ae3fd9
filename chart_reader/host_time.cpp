#include "chart_reader/host_time.h"

#include <cmath>
#include <cstdio>

#include "chart_reader/chart_data.h"
#include "chart_reader/chart_fields.h"

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t UnixEpochDay = 25569;  // 1970-01-01 in the host's day numbers

}  // namespace

// The same numbers as floor and llround, but in SSE2 alone: in 32-bit code
// a double's conversion to a 64-bit integer, and mingw's llround, each load the x87 control
// word twice (FLDCW), and on this project's AMD EPYC machines such a load costs hundreds of
// cycles wherever the linker happens to place the code just so (an edit elsewhere in the
// program moved the reader's conversion from 20 to 160 ns a bar). Every bar passes through
// here when the period is found, the bars are aggregated and written.
bool SplitHostTime(double time, int32_t& day, int32_t& second) {
  if (!(time >= -2147483648.0 && time < 2147483648.0)) return false;
  day = static_cast<int32_t>(time);  // towards zero, then down for a negative fraction
  if (static_cast<double>(day) > time) --day;
  const double seconds = (time - static_cast<double>(day)) * 86400.0;  // 0 to 86400
  second = static_cast<int32_t>(seconds);
  if (seconds - static_cast<double>(second) >= 0.5) ++second;  // exact: below 2^17
  return true;
}

int64_t SecondsOfHostTime(double time) {
  int32_t day, second;
  if (SplitHostTime(time, day, second)) return static_cast<int64_t>(day) * 86400 + second;
  const double whole = std::floor(time);
  return static_cast<int64_t>(whole) * 86400 + std::llround((time - whole) * 86400.0);
}

int64_t DayNumber(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
         UnixEpochDay;
}

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

double HostTimeFromSeconds(int64_t seconds) {
  // The day plus the fraction of it: for whole minutes the same double as minute / 1440.0.
  // The chart reader does this for every bar. From day 0 to day 6,000,000 the day is found in
  // 32 bits (86400 = 128 * 675: a shift, then a division by a constant, which is a multiply),
  // leaving one division in doubles; the double sums below give the same day and second,
  // as every number in them is a whole number far below 2^53.
  if (seconds >= 0 && seconds < int64_t{6000000} * 86400) {
    const auto day = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 7) / 675u);
    const auto second = static_cast<int32_t>(static_cast<uint32_t>(seconds) - static_cast<uint32_t>(day) * 86400u);
    return static_cast<double>(day) + static_cast<double>(second) / 86400.0;
  }
  // In doubles, all exact (whole numbers far below 2^53), as a 32-bit processor has no 64-bit
  // division.
  const double all = static_cast<double>(seconds);
  const double day = std::floor(all / 86400.0);
  return day + (all - day * 86400.0) / 86400.0;
}

double HostDateTime(const CivilTime& t) {
  return HostTimeFromSeconds(DayNumber(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                             t.minute * 60 + t.second);
}

CivilTime CivilFromHostTime(double time) {
  int64_t day, seconds;
  int32_t day32, second32;
  if (SplitHostTime(time, day32, second32)) {
    day = day32, seconds = second32;
  } else {
    const double whole = std::floor(time);
    day = static_cast<int64_t>(whole);
    seconds = static_cast<int64_t>(std::llround((time - whole) * 86400.0));
  }
  if (seconds >= 86400) {
    seconds -= 86400;
    day += 1;
  }
  CivilTime civil;
  CivilFromDays(day - UnixEpochDay, civil.year, civil.month, civil.day);
  civil.hour = static_cast<int>(seconds / 3600);
  civil.minute = static_cast<int>(seconds / 60 % 60);
  civil.second = static_cast<int>(seconds % 60);
  return civil;
}

std::string FormatHostTime(double time, bool seconds) {
  const CivilTime c = CivilFromHostTime(time);
  char text[40];
  if (seconds)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute);
  return text;
}

std::string FormatDate(double time) { return FormatHostTime(time, false).substr(0, 10); }

// "+02:00", "-05:30", "02:00": the seconds to add; false when it is not such a shift.
bool ParseShift(const std::string& text, int64_t& seconds) {
  size_t at = 0;
  int sign = 1;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
  const std::string rest = text.substr(at);
  if (rest.size() != 5 || rest[2] != ':' || !IsDigit(rest[0]) || !IsDigit(rest[1]) ||
      !IsDigit(rest[3]) || !IsDigit(rest[4]))
    return false;
  const int hours = (rest[0] - '0') * 10 + (rest[1] - '0'), minutes = (rest[3] - '0') * 10 + (rest[4] - '0');
  if (hours > 23 || minutes > 59) return false;
  seconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

std::string FormatShift(int64_t seconds) {
  char text[16];
  const int64_t a = seconds < 0 ? -seconds : seconds;
  std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+', static_cast<int>(a / 3600),
                static_cast<int>(a / 60 % 60));
  return text;
}

int Weekday(int64_t dayNumber) {
  // Day 0, 1899-12-30, was a Saturday.
  return static_cast<int>(((dayNumber + 5) % 7 + 7) % 7);
}
