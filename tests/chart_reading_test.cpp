// The chart reader on several threads against one: a piece is cut into stretches parsed side by
// side, and a stretch whose bars all simply follow the chart joins it in one step, any other
// bar by bar. Whatever lies at a stretch's edge (a repeated time, the order turning, an empty
// row, a suspect price), the bars, the warnings and the first error must be those of one
// thread reading line by line. Small pieces and the least text worth splitting put an edge
// every few lines, and each case is planted at every line of a stretch of the file in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chart_reader/chart_reader.h"
#include "chart_reader/host_time.h"

namespace {

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::vector<double> times;
  std::vector<BarPrices> prices;
};

// The first 20,000 bytes in one piece, then pieces of `pieceBytes`.
Outcome Read(const std::string& text, unsigned threads, size_t pieceBytes) {
  ReaderOptions options;
  options.threads = threads;
  options.parallelBytes = 1;
  Chart chart;
  ChartReader reader("chart.csv", options, chart);
  Outcome outcome;
  outcome.ok = true;
  for (size_t at = 0, size = 20000; at < text.size() && outcome.ok; at += size, size = pieceBytes)
    outcome.ok = reader.Feed(text.data() + at, std::min(size, text.size() - at));
  if (outcome.ok) outcome.ok = reader.Finish();
  outcome.error = reader.Error();
  outcome.warnings = reader.Warnings();
  outcome.times = chart.times;
  for (size_t i = 0; i < chart.prices.size(); ++i) outcome.prices.push_back(chart.prices[i]);
  return outcome;
}

void ExpectSame(const Outcome& one, const Outcome& many, const std::string& what) {
  EXPECT_EQ(many.ok, one.ok) << what;
  EXPECT_EQ(many.error, one.error) << what;
  EXPECT_EQ(many.warnings, one.warnings) << what;
  if (!one.ok) return;  // a failed reading's chart is not used
  ASSERT_EQ(many.times.size(), one.times.size()) << what;
  ASSERT_EQ(many.prices.size(), one.prices.size()) << what;
  for (size_t i = 0; i < one.times.size(); ++i) {
    ASSERT_EQ(many.times[i], one.times[i]) << what << ", bar " << i;
    ASSERT_EQ(std::memcmp(&many.prices[i], &one.prices[i], sizeof(BarPrices)), 0) << what << ", bar " << i;
  }
}

// `lines` one-minute bars from 2026-12-14 00:00 (oldest first, or newest first), with
// `plant` changing line `at` (from 0, after the header).
enum class Plant { Nothing, RepeatTime, TimeBack, TimeForward, EmptyRow, ZeroPrice, HighBelowLow, NotANumber, Zone };

std::string Chart(int lines, bool newestFirst, Plant plant, int at) {
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  char line[128];
  for (int i = 0; i < lines; ++i) {
    int minute = newestFirst ? lines - 1 - i : i;
    if (i == at && plant == Plant::RepeatTime) minute += newestFirst ? 1 : -1;
    if (i == at && plant == Plant::TimeBack) minute -= 5;
    if (i == at && plant == Plant::TimeForward) minute += 5;
    const int day = 14 + minute / 1440, hour = minute % 1440 / 60, min = minute % 60;
    const double open = 1.2 + i * 1e-5;
    double high = open + 2e-4, low = open - 1e-4;
    if (i == at && plant == Plant::HighBelowLow) std::swap(high, low);
    const char* zone = i == at && plant == Plant::Zone ? "+01:00" : "";
    if (i == at && plant == Plant::EmptyRow)
      std::snprintf(line, sizeof line, "2026-12-%02d,%02d:%02d%s,null,null,null,null,%d\n", day, hour, min, zone, i);
    else if (i == at && plant == Plant::NotANumber)
      std::snprintf(line, sizeof line, "2026-12-%02d,%02d:%02d%s,%.5f,x%.5f,%.5f,%.5f,%d\n", day, hour, min, zone, open,
                    high, low, open + 5e-5, i);
    else
      std::snprintf(line, sizeof line, "2026-12-%02d,%02d:%02d%s,%.5f,%.5f,%.5f,%.5f,%d\n", day, hour, min, zone,
                    i == at && plant == Plant::ZeroPrice ? 0.0 : open, high, low, open + 5e-5, i);
    text += line;
  }
  return text;
}

TEST(ChartReadingOnThreads, AnythingAtAnyLineReadsAsOnOneThread) {
  const struct {
    const char* name;
    Plant plant;
  } plants[] = {{"a repeated time", Plant::RepeatTime},   {"a time five minutes back", Plant::TimeBack},
                {"a time five minutes on", Plant::TimeForward}, {"an empty row", Plant::EmptyRow},
                {"a zero price", Plant::ZeroPrice},       {"a high below the low", Plant::HighBelowLow},
                {"a price that is no number", Plant::NotANumber}, {"a time-zone offset", Plant::Zone}};
  constexpr int Lines = 600;
  for (bool newestFirst : {false, true}) {
    const Outcome plainOne = Read(Chart(Lines, newestFirst, Plant::Nothing, -1), 1, 1500);
    ASSERT_TRUE(plainOne.ok) << plainOne.error;
    ASSERT_EQ(plainOne.times.size(), static_cast<size_t>(Lines));
    ExpectSame(plainOne, Read(Chart(Lines, newestFirst, Plant::Nothing, -1), 4, 1500), "nothing planted");
    for (const auto& p : plants) {
      // Lines 500 to 531: a piece and more, some pieces after the first, cut into stretches of
      // two or three lines.
      for (int at = 500; at < 532; ++at) {
        const std::string text = Chart(Lines, newestFirst, p.plant, at);
        const Outcome one = Read(text, 1, 1500);
        for (unsigned threads : {4u}) {
          const std::string what = std::string(p.name) + " at line " + std::to_string(at) + ", " +
                                   std::to_string(threads) + " threads" + (newestFirst ? ", newest first" : "");
          ExpectSame(one, Read(text, threads, 1500), what);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A chart of several blocks of bars, read in pieces of a megabyte: the room for each piece's
// prices is made ahead, its fresh blocks mapped as tasks of their own beside the stretches, and
// a repeated time and an empty row lie far into the file, in blocks made that way.
TEST(ChartReadingOnThreads, AChartOfManyBlocksReadsAsOnOneThread) {
  constexpr int Lines = 300000;  // more than four blocks
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  char line[128];
  for (int i = 0; i < Lines; ++i) {
    const int minute = i == 250001 ? i - 1 : i;  // line 250001 repeats the time of the line before
    const std::string t = FormatHostTime(HostTimeFromSeconds(46000 * int64_t(86400) + minute * int64_t(60)), false);
    const double open = 1.2 + (i % 1000) * 1e-5;
    if (i == 180000)
      std::snprintf(line, sizeof line, "%s,%s,null,null,null,null,%d\n", t.substr(0, 10).c_str(), t.substr(11).c_str(), i);
    else
      std::snprintf(line, sizeof line, "%s,%s,%.5f,%.5f,%.5f,%.5f,%d\n", t.substr(0, 10).c_str(), t.substr(11).c_str(),
                    open, open + 2e-4, open - 1e-4, open + 5e-5, i);
    text += line;
  }
  const Outcome one = Read(text, 1, 1 << 20);
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_EQ(one.times.size(), static_cast<size_t>(Lines - 2));
  EXPECT_EQ(one.prices[250000 - 1].open, 1.2 + 1 * 1e-5) << "the later line of the repeated time stands";
  for (unsigned threads : {2u, 4u, 15u}) ExpectSame(one, Read(text, threads, 1 << 20), std::to_string(threads) + " threads");
}

// The cases above do what they mean to: one thread reports each planted line as it should.
TEST(ChartReadingOnThreads, ThePlantedLinesAreSeen) {
  const Outcome repeat = Read(Chart(600, false, Plant::RepeatTime, 520), 1, 1500);
  ASSERT_TRUE(repeat.ok) << repeat.error;
  EXPECT_EQ(repeat.times.size(), 599u);
  EXPECT_EQ(repeat.prices[519].open, 1.2 + 520 * 1e-5) << "the later line of a repeated time stands";
  const Outcome back = Read(Chart(600, false, Plant::TimeBack, 520), 1, 1500);
  EXPECT_FALSE(back.ok);
  EXPECT_NE(back.error.find("chart.csv:522:"), std::string::npos) << back.error;
  const Outcome empty = Read(Chart(600, true, Plant::EmptyRow, 520), 1, 1500);
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.times.size(), 599u);
  EXPECT_FALSE(empty.warnings.empty());
  const Outcome low = Read(Chart(600, false, Plant::HighBelowLow, 520), 1, 1500);
  EXPECT_FALSE(low.warnings.empty());
}

}  // namespace

// Lines of every length around the sizes a line is split at in pieces of sixteen bytes (its
// last sixteen overlapping the ones before), with blanks, tabs and quotes now and then: the
// same numbers, however they are padded, give the same bar.
TEST(ChartReadingLines, EveryLengthAndPaddingGivesTheSameFields) {
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  std::vector<std::string> lines;
  for (int pad = 0; pad < 80; ++pad) {
    const std::string zeros(static_cast<size_t>(pad % 40), '0');
    const int spread = pad / 40;  // the zeros pad the close, then the open
    const std::string open = "1.25" + (spread ? zeros : ""), close = "1.5" + (spread ? "" : zeros);
    const int minute = pad;
    char line[256];
    std::snprintf(line, sizeof line, "2026-12-14,%02d:%02d,%s,2.5,0.5,%s,%d%s\n", minute / 60, minute % 60,
                  open.c_str(), close.c_str(), 100 + pad, pad % 7 == 3 ? " " : pad % 7 == 5 ? "\t" : "");
    lines.push_back(line);
  }
  lines[10] = "2026-12-14,00:10,\"1.25\",2.5,0.5,1.5,110\n";   // a quoted field
  lines[11] = "2026-12-14,00:11, 1.25 ,2.5,0.5,1.5,111\n";     // blanks around a field
  lines[12] = "2026-12-14,00:12,1.25,2.5,0.5,1.5,112,extra\n";  // a column more than read
  for (const std::string& line : lines) text += line;
  const Outcome read = Read(text, 1, 1 << 20);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.prices.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string length = "line " + std::to_string(i + 2) + " of " + std::to_string(lines[i].size() - 1) + " bytes";
    EXPECT_EQ(read.prices[i].open, 1.25) << length;
    EXPECT_EQ(read.prices[i].high, 2.5) << length;
    EXPECT_EQ(read.prices[i].low, 0.5) << length;
    EXPECT_EQ(read.prices[i].close, 1.5) << length;
    EXPECT_EQ(read.prices[i].volume, 100.0 + static_cast<double>(i)) << length;
  }
  // A line cut short before its last price is an error, whatever its length.
  const Outcome shortLine = Read("Date,Time,Open,High,Low,Close,Volume\n2026-12-14,00:00,1.25,2.5,0.5,1.5,1\n"
                                 "2026-12-14,00:01,1.2500000000000000000000,2.5,0.5\n", 1, 1 << 20);
  EXPECT_FALSE(shortLine.ok);
  EXPECT_NE(shortLine.error.find("chart.csv:3: malformed row: 5 fields"), std::string::npos) << shortLine.error;
}

// Prices written every way a file writes them, short and long, read as the double nearest to
// the number as written (what strtod gives).
TEST(ChartReadingLines, PricesReadAsTheNearestDouble) {
  const char* prices[] = {"1.25",        "-1.25",        "+1.25",         ".5",          "1.",
                          "7",           "123456789",    "1234567890",    "0.123456789", "1.2345678901",
                          "-0.5",        "98765.4321",   "4294967296.5",  "0.000000001", "999999999.999999",
                          "1e-3",        "1.5E2",        "00000001.25",   "-123456789",  "12345678.9"};
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  int minute = 0;
  for (const char* price : prices) {
    char line[160];
    std::snprintf(line, sizeof line, "2026-12-14,%02d:%02d,%s,1e10,-1e10,%s,%s\n", minute / 60, minute % 60, price, price,
                  price[0] == '-' ? "1" : price);
    text += line;
    ++minute;
  }
  const Outcome read = Read(text, 1, 1 << 20);
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.prices.size(), sizeof prices / sizeof prices[0]);
  for (size_t i = 0; i < read.prices.size(); ++i) {
    const double expected = std::strtod(prices[i], nullptr);
    EXPECT_EQ(read.prices[i].open, expected) << prices[i];
    EXPECT_EQ(read.prices[i].close, expected) << prices[i];
    if (prices[i][0] != '-') EXPECT_EQ(read.prices[i].volume, expected) << prices[i] << " as a volume";
  }
}
