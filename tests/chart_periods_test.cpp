// The host's work on a chart's bar times that runs over every bar: the whole seconds of a
// time, the bar period, and the bars of a longer period, each split over threads. Each is
// held against the plain one-pass form it replaces, on a chart long enough for several
// threads and irregular enough that a stretch boundary falls inside a period.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <cstring>
#include <map>
#include <vector>

#include "chart_reader/chart_file.h"
#include "chart_reader/host_time.h"

namespace {

int64_t PlainSeconds(double time) {
  const double day = std::floor(time);
  return static_cast<int64_t>(day) * 86400 + std::llround((time - day) * 86400.0);
}

TEST(HostTimeSeconds, SameAsFloorAndRoundHalfAwayFromZero) {
  const double day = 46377;
  const struct {
    const char* name;
    double time;
  } cases[] = {
      {"09:00 of a day", day + 540 / 1440.0},
      {"half a second past midnight", day + 0.5 / 86400},
      {"just under half a second", day + std::nextafter(0.5, 0.0) / 86400},
      {"just under a whole second", day + std::nextafter(1.0, 0.0) / 86400},
      {"a hair before midnight, rounding to the next day", std::nextafter(day + 1, 0.0)},
      {"day 0", 0.0},
      {"before day 0, with a fraction", -1.25},
      {"a negative whole day", -693593.0},
      {"the last second of 9999-12-31", 2958465.0 + 86399 / 86400.0},
      {"a day beyond 32 bits", 3.0e9 + 0.5},
      {"a negative day beyond 32 bits", -3.0e9 - 0.25},
  };
  for (const auto& c : cases) EXPECT_EQ(SecondsOfHostTime(c.time), PlainSeconds(c.time)) << c.name;
  EXPECT_EQ(SecondsOfHostTime(day + 1 / 256.0), day * 86400 + 338) << "337.5 seconds round up";
  EXPECT_EQ(SecondsOfHostTime(-1 / 256.0), -337) << "second 86062.5 of day -1 rounds up";
  EXPECT_EQ(SecondsOfHostTime(3 / 2048.0), 127) << "126.5625 seconds";
  EXPECT_EQ(SecondsOfHostTime(1 / 1024.0), 84) << "84.375 seconds";
  EXPECT_EQ(FormatHostTime(std::nextafter(day + 1, 0.0)), "2026-12-22 00:00:00");
  EXPECT_EQ(FormatHostTime(-1.25), "1899-12-28 18:00:00");
}

// The day plus the fraction of it, all in doubles: the form the reader's faster one must match.
double PlainHostTime(int64_t seconds) {
  const double all = static_cast<double>(seconds);
  const double day = std::floor(all / 86400.0);
  return day + (all - day * 86400.0) / 86400.0;
}

TEST(HostTimeFromSeconds, SameDoubleAsTheDayPlusItsFraction) {
  const int64_t limit = int64_t{6000000} * 86400;  // where the 32-bit day ends
  const int64_t cases[] = {0, 1, 59, 60, 86399, 86400, 86401, DayNumber(2026, 12, 18) * 86400 + 86399,
                           DayNumber(2026, 12, 21) * 86400, int64_t{49710} * 86400 + 23296,  // 2^32 seconds
                           int64_t{1} << 39, limit - 86401, limit - 1, limit, limit + 1, -1, -86400, -86401,
                           -int64_t{693593} * 86400, int64_t{3000000000} * 86400 + 43200};
  for (int64_t s : cases) {
    const double fast = HostTimeFromSeconds(s), plain = PlainHostTime(s);
    EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << s << " seconds: " << fast << " against " << plain;
  }
  // Every second of two days, and a second a prime step apart over the whole range.
  for (int64_t s = DayNumber(2026, 12, 20) * 86400; s < DayNumber(2026, 12, 22) * 86400; ++s)
    ASSERT_EQ(HostTimeFromSeconds(s), PlainHostTime(s)) << s << " seconds";
  for (int64_t s = 0; s < limit + 2000000; s += 999999937)
    ASSERT_EQ(HostTimeFromSeconds(s), PlainHostTime(s)) << s << " seconds";
}

// Weekdays of one-minute bars with a missing bar now and then, a few odd steps (30 seconds,
// 7 minutes), and volumes whose sums depend on the order they are added in.
Chart IrregularChart(size_t count) {
  Chart chart;
  int64_t second = DayNumber(2020, 1, 6) * 86400;
  for (size_t i = 0; chart.size() < count; ++i) {
    second += i % 97 == 0 ? 30 : i % 89 == 0 ? 420 : i % 13 == 0 ? 120 : 60;
    if (Weekday(second / 86400) >= 5) second += 2 * 86400;
    chart.times.push_back(HostTimeFromSeconds(second));
    BarPrices bar;
    bar.open = 1.2 + static_cast<double>(i % 1000) * 1e-5;
    bar.high = bar.open + static_cast<double>(i % 7) * 1e-5;
    bar.low = bar.open - static_cast<double>(i % 5) * 1e-5;
    bar.close = bar.open + 1e-5;
    bar.volume = 0.1 * static_cast<double>(i % 11) + 1e-3;
    chart.prices.push_back(bar);
  }
  return chart;
}

Chart PlainAggregate(const Chart& chart, size_t count, int32_t minutes) {
  Chart result;
  int64_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t start = PeriodStart(PlainSeconds(chart.times[i]), minutes);
    if (!result.empty() && last == start) {
      Merge(result.prices.back(), chart.prices[i]);
      continue;
    }
    result.times.push_back(HostTimeFromSeconds(start));
    result.prices.push_back(chart.prices[i]);
    last = start;
  }
  return result;
}

TEST(ChartPeriods, TheMostFrequentStepIsTheSameOnAnyNumberOfThreads) {
  const Chart chart = IrregularChart(1200000);
  for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) EXPECT_EQ(DetectPeriodSeconds(chart, threads), 60) << threads;
  // Ties go to the shorter step, whichever thread counted which: 300,000 steps of each.
  Chart tie;
  for (int64_t s = 0, i = 0; i < 600001; ++i) tie.times.push_back(HostTimeFromSeconds(s += (i % 2 ? 300 : 120)));
  for (unsigned threads : {1u, 5u}) EXPECT_EQ(DetectPeriodSeconds(tie, threads), 120) << threads;
  EXPECT_EQ(DetectPeriodSeconds(Chart{}, 4), 0);
}

TEST(ChartPeriods, AggregateOnThreadsGivesTheBarsOfOnePassBitForBit) {
  const Chart chart = IrregularChart(1300001);
  for (int32_t minutes : {5, 7, 60, 240, 1440, 10080}) {
    const size_t count = chart.size() - 3;  // the history: the last bars are streamed
    const Chart expected = PlainAggregate(chart, count, minutes);
    for (unsigned threads : {1u, 3u, 8u}) {
      const Chart got = Aggregate(chart, count, minutes, threads);
      ASSERT_EQ(got.size(), expected.size()) << minutes << " minutes, " << threads << " threads";
      EXPECT_EQ(0, std::memcmp(got.times.data(), expected.times.data(), got.size() * sizeof(double)))
          << minutes << " minutes, " << threads << " threads";
      size_t differing = 0;
      for (size_t i = 0; i < got.size(); ++i)
        differing += std::memcmp(&got.prices[i], &expected.prices[i], sizeof(BarPrices)) != 0;
      EXPECT_EQ(differing, 0u) << minutes << " minutes, " << threads << " threads";
    }
  }
}

// The bars written back: the date comes from a cache of the day, so each bar of a new day,
// and a time a hair before midnight, which rounds to the next day's 00:00:00, must show.
TEST(CanonicalBars, EveryBarHasItsOwnDateAndTimeOfDay) {
  Chart chart;
  const double day = static_cast<double>(DayNumber(2026, 12, 21));
  for (double time : {day + 0.375, day + 86399 / 86400.0, std::nextafter(day + 1, 0.0), day + 1 + 1 / 1440.0,
                      day + 3 + 0.5, -1.25}) {
    chart.times.push_back(time);
    chart.prices.push_back(BarPrices{1.5, 2, 1, 1.25, 7});
  }
  EXPECT_EQ(FormatCanonicalBars(chart),
            "Date,Time,Open,High,Low,Close,Volume\n"
            "2026-12-21,09:00:00,1.5,2,1,1.25,7\n"
            "2026-12-21,23:59:59,1.5,2,1,1.25,7\n"
            "2026-12-22,00:00:00,1.5,2,1,1.25,7\n"
            "2026-12-22,00:01:00,1.5,2,1,1.25,7\n"
            "2026-12-24,12:00:00,1.5,2,1,1.25,7\n"
            "1899-12-28,18:00:00,1.5,2,1,1.25,7\n");
}

// Prices and volumes are written in the fewest decimals that read back as the same double, as
// std::to_chars writes them: held against it for numbers as people write them (0 to 9 decimals,
// from 1e-7 to 1e16, either sign), their neighbouring doubles, which take 15 to 17 digits, and
// doubles of any bits in that range.
TEST(CanonicalBars, NumbersAsToCharsWritesThem) {
  std::mt19937_64 random(20261225);
  std::vector<double> values = {1e-7, 0.000012345, 0.1, 0.5, 1, 9.999999, 10, 99.99, 123456789, 1e15,
                                1125899906842623.0, 1125899906842624.0, 1125899906842625.0, 9999999999999998.0,
                                0.30000000000000004, 1.0000000000000002};
  for (int i = 0; i < 300000; ++i) {
    const int decimals = static_cast<int>(random() % 10);
    const double scale = std::pow(10.0, static_cast<double>(random() % 23) - 7);
    double value = std::round(std::ldexp(static_cast<double>(random() >> 11), -53) * scale * std::pow(10.0, decimals)) /
                   std::pow(10.0, decimals);
    if (random() % 2) value = -value;
    values.push_back(value);
    values.push_back(std::nextafter(value, 2 * value));
    values.push_back(std::nextafter(value, 0.0));
    double any;
    do {
      const uint64_t bits = random() & ~(uint64_t(1) << 63);
      std::memcpy(&any, &bits, sizeof any);
    } while (!(any >= 1e-7 && any < 1e16));
    values.push_back(any);
  }
  Chart chart;
  for (size_t i = 0; i + 5 <= values.size(); i += 5) {
    chart.times.push_back(46377 + static_cast<double>(chart.size()) / 1440);
    chart.prices.push_back(BarPrices{values[i], values[i + 1], values[i + 2], values[i + 3], values[i + 4]});
  }
  const std::string text = FormatCanonicalBars(chart);
  size_t at = text.find('\n') + 1, differing = 0;
  for (size_t bar = 0; bar < chart.size(); ++bar) {
    const size_t end = text.find('\n', at);
    // The numbers follow the date and the time.
    const size_t numbers = text.find(',', text.find(',', at) + 1);
    std::string expected;
    const BarPrices& p = chart.prices[bar];
    for (double value : {p.open, p.high, p.low, p.close, p.volume}) {
      char digits[64];
      const double size = std::fabs(value);
      char* stop = value == 0 || (size >= 1e-7 && size < 1e16)
                             ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr
                             : std::to_chars(digits, digits + sizeof digits, value).ptr;
      expected += ',' + std::string(digits, static_cast<size_t>(stop - digits));
    }
    const std::string got = text.substr(numbers, end - numbers);
    if (got != expected && ++differing <= 5) ADD_FAILURE() << "bar " << bar << ": " << got << " against " << expected;
    at = end + 1;
  }
  EXPECT_EQ(differing, 0u);
}

TEST(CanonicalBars, WrittenOnThreadsAsOnOne) {
  const Chart chart = IrregularChart(200003);
  const std::string one = FormatCanonicalBars(chart);
  // 200,003 bars are 13 stretches: rounds of two, of seven (the second short), of all 13 at once,
  // and more threads than stretches.
  for (unsigned threads : {2u, 7u, 13u, 40u}) {
    std::string text;
    size_t pieces = 0;
    ASSERT_TRUE(WriteCanonicalBars(chart, [&](const char* data, size_t size) {
      text.append(data, size), ++pieces;
      return true;
    }, threads));
    EXPECT_TRUE(text == one) << threads << " threads";
    EXPECT_GT(pieces, 2u) << "handed on a stretch at a time, never the whole text";
  }
  // A write that fails stops it.
  size_t calls = 0;
  EXPECT_FALSE(WriteCanonicalBars(chart, [&](const char*, size_t) { return ++calls < 3; }, 4));
  EXPECT_EQ(calls, 3u);
}

}  // namespace
