/*
 * Parses delimited text into price bars and merges bars into longer periods. ReadChartFile loads
 * the file whole and passes it to ParseChart, which finds the columns from the header and then
 * converts row by row, stopping at the first bad row with its line number in the error. Accepted
 * bars are in strictly rising time, an order Aggregate relies on when it merges neighbours that
 * PeriodStart puts in the same period.
 */
#include "tools/replay/chart_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/replay/host_time.h"

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(Trim(field));
  // getline gives no last field when the line ends in a separator, so it is added: "a,b," has
  // three fields, the third empty.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// Reads exactly `digits` decimal digits at text[at].
bool Digits(const std::string& text, size_t at, size_t digits, int& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// YYYY-MM-DD or YYYY.MM.DD (or YYYY/MM/DD).
bool ParseDate(const std::string& text, CivilTime& t) {
  // The fixed length also makes the reads at positions 4 and 7 valid.
  if (text.size() != 10) return false;
  const char s = text[4];
  // Both separators must be the same: 2026-01/05 is refused.
  if ((s != '-' && s != '.' && s != '/') || text[7] != s) return false;
  return Digits(text, 0, 4, t.year) && Digits(text, 5, 2, t.month) &&
         Digits(text, 8, 2, t.day) && IsValidDate(t.year, t.month, t.day);
}

// HH:MM or HH:MM:SS.
bool ParseTimeOfDay(const std::string& text, CivilTime& t) {
  if (text.size() != 5 && text.size() != 8) return false;
  t.second = 0;
  if (!Digits(text, 0, 2, t.hour) || text[2] != ':' || !Digits(text, 3, 2, t.minute)) return false;
  if (text.size() == 8 && (text[5] != ':' || !Digits(text, 6, 2, t.second))) return false;
  // Two digits can reach 99, so the ranges are checked here; 24:00 is refused.
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  // strtod sets errno only on an error, so an old value must be cleared first.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole text has to be a number, so "1.5x" fails. strtod also accepts "inf" and "nan", which
  // the last test refuses.
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

std::string Where(const std::string& name, size_t line) { return name + ":" + std::to_string(line) + ": "; }

}  // namespace

bool ReadChartFile(const std::string& path, std::vector<Bar>& bars, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open the chart file";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return ParseChart(text.str(), path, bars, error);
}

bool ParseChart(const std::string& text, const std::string& name, std::vector<Bar>& bars,
                std::string& error) {
  // Earlier content is dropped at once. After a failure the vector may hold the rows before the
  // bad one, so it is to be used only when the result is true.
  bars.clear();
  std::istringstream in(text);
  std::string line;
  size_t lineNumber = 0;
  // The header: finds the columns by name.
  while (std::getline(in, line)) {
    ++lineNumber;
    // The file is opened in binary mode, so lines ending in CR LF still carry the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Trim(line).empty()) break;
  }
  if (Trim(line).empty()) {
    error = name + ": the chart file is empty (a header line and at least one bar are needed)";
    return false;
  }
  // Chosen once from the header and used for every row. A comma wins over a semicolon, and a tab
  // is assumed when neither occurs.
  const char separator = line.find(',') != std::string::npos   ? ','
                         : line.find(';') != std::string::npos ? ';'
                                                                : '\t';
  const std::vector<std::string> header = Split(line, separator);
  int dateColumn = -1, timeColumn = -1, columns[5] = {-1, -1, -1, -1, -1};
  const char* names[5] = {"open", "high", "low", "close", "volume"};
  for (size_t i = 0; i < header.size(); ++i) {
    const std::string h = Lower(header[i]);
    if (h == "date" || h == "datetime" || h == "timestamp" || h == "date time" ||
        h == "<date>")
      dateColumn = static_cast<int>(i);
    else if (h == "time" || h == "<time>")
      timeColumn = static_cast<int>(i);
    // If a name occurs twice, the later column is used.
    for (int c = 0; c < 5; ++c)
      if (h == names[c] || h == std::string("<") + names[c] + ">" ||
          (c == 4 && (h == "vol" || h == "tickvol" || h == "<tickvol>")))
        columns[c] = static_cast<int>(i);
  }
  if (dateColumn < 0) dateColumn = 0;  // an unnamed first column holds the date
  // The four prices are required; volume, the fifth, may be absent.
  for (int c = 0; c < 4; ++c) {
    if (columns[c] < 0) {
      error = Where(name, lineNumber) + "the header has no '" + names[c] +
              "' column (expected: date[,time],open,high,low,close[,volume])";
      return false;
    }
  }

  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) continue;
    const std::vector<std::string> fields = Split(line, separator);
    auto field = [&](int column) -> std::string {
      return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[static_cast<size_t>(column)] : "";
    };
    // One more than the highest required column; volume is left out, so a row may end before it.
    // With Date,Time,Open,High,Low,Close,Volume the close is column 5 and six fields are enough.
    const size_t needed = static_cast<size_t>(std::max({dateColumn, timeColumn, columns[0], columns[1], columns[2], columns[3]})) + 1;
    if (fields.size() < needed) {
      error = Where(name, lineNumber) + "malformed row: " + std::to_string(fields.size()) +
              " fields, " + std::to_string(needed) + " needed: '" + line + "'";
      return false;
    }
    CivilTime time;
    std::string date = field(dateColumn), clock;
    if (timeColumn >= 0) {
      clock = field(timeColumn);
    } else {
      // Without a time column the date field holds both: 2026-01-05T09:30 splits into 2026-01-05
      // and 09:30. With nothing to split at, the clock stays empty and is refused below.
      const size_t space = date.find_first_of(" T");
      if (space != std::string::npos) {
        clock = Trim(date.substr(space + 1));
        date = date.substr(0, space);
      }
    }
    if (!ParseDate(date, time)) {
      error = Where(name, lineNumber) + "field '" + header[static_cast<size_t>(dateColumn)] + "': '" + date +
              "' is not a date (YYYY-MM-DD or YYYY.MM.DD)";
      return false;
    }
    if (!ParseTimeOfDay(clock, time)) {
      error = Where(name, lineNumber) + "field '" +
              (timeColumn >= 0 ? header[static_cast<size_t>(timeColumn)] : header[static_cast<size_t>(dateColumn)]) +
              "': '" + clock + "' is not a time of day (HH:MM or HH:MM:SS)";
      return false;
    }
    Bar bar;
    // Whole seconds, so that ordering and grouping compare integers exactly; 09:30:15 adds 34215
    // to the start of its day.
    bar.second = DayNumber(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
                 time.minute * 60 + time.second;
    bar.time = HostDateTime(time);
    // In the same order as the names and columns above, since one index runs through all three.
    double* values[5] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume};
    for (int c = 0; c < 5; ++c) {
      if (columns[c] < 0) continue;
      const std::string value = field(columns[c]);
      // Only an empty volume is skipped; an empty price goes on to ParseNumber and is refused.
      if (c == 4 && value.empty()) continue;
      if (!ParseNumber(value, *values[c])) {
        error = Where(name, lineNumber) + "field '" + header[static_cast<size_t>(columns[c])] + "': '" + value +
                "' is not a number";
        return false;
      }
    }
    if (!bars.empty() && bar.second <= bars.back().second) {
      error = Where(name, lineNumber) + "field '" + header[static_cast<size_t>(dateColumn)] + "': " +
              (bar.second == bars.back().second ? "duplicate time " : "time goes backwards: ") +
              FormatHostTime(bar.time) + " after " + FormatHostTime(bars.back().time);
      return false;
    }
    bars.push_back(bar);
  }
  if (bars.empty()) {
    error = name + ": the chart file has a header but no bars";
    return false;
  }
  return true;
}

// The period is the most frequent step between neighbouring bars, so gaps such as nights and
// weekends are outvoted: steps of 1, 1, 60 and 1 give 1. With fewer than two bars the result is 0.
int32_t DetectPeriodMinutes(const std::vector<Bar>& bars) {
  std::map<int64_t, size_t> steps;
  for (size_t i = 1; i < bars.size(); ++i) {
    // Whole minutes, rounded down: a step of 90 seconds counts as 1, and one under a minute is
    // left out.
    const int64_t minutes = (bars[i].second - bars[i - 1].second) / 60;
    if (minutes > 0) ++steps[minutes];
  }
  int64_t best = 0;
  size_t bestCount = 0;
  for (const auto& [minutes, count] : steps)
    if (count > bestCount) best = minutes, bestCount = count;  // ties: the shorter step
  return static_cast<int32_t>(std::min<int64_t>(best, INT32_MAX));
}

// The start of the period that holds the given second; the period is a divisor here and must be at
// least 1. Up to a day the periods are counted from midnight: 09:30 is second 34200 of its day,
// and with 240 minutes 34200 / 14400 gives 2, so the start is 08:00. If the period does not divide
// the day, the last one is cut short at midnight.
int64_t PeriodStart(int64_t second, int32_t periodMinutes) {
  const int64_t length = static_cast<int64_t>(periodMinutes) * 60;
  if (periodMinutes <= 1440) {
    // Adding a day before the second remainder keeps it from being negative: second -1 belongs to
    // the day that starts at -86400.
    const int64_t dayStart = second - ((second % 86400) + 86400) % 86400;
    return dayStart + (second - dayStart) / length * length;
  }
  // Longer periods run on from second 0 and take no account of midnight.
  return second - ((second % length) + length) % length;
}

std::vector<Bar> Aggregate(const std::vector<Bar>& bars, int32_t periodMinutes) {
  std::vector<Bar> result;
  for (const Bar& bar : bars) {
    const int64_t start = PeriodStart(bar.second, periodMinutes);
    // Only the last result is compared, so bars out of order would open the same period twice.
    if (!result.empty() && result.back().second == start) {
      Bar& merged = result.back();
      merged.high = std::max(merged.high, bar.high);
      merged.low = std::min(merged.low, bar.low);
      merged.close = bar.close;
      merged.volume += bar.volume;
      continue;
    }
    // The first bar of a period supplies the open, and its time moves back to the period's start:
    // bars at 09:01 and 09:04 become one five-minute bar at 09:00. A period without bars gets no
    // entry.
    Bar opened = bar;
    opened.second = start;
    opened.time = HostTimeFromSeconds(start);
    result.push_back(opened);
  }
  return result;
}
