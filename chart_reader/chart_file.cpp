#include "chart_reader/chart_file.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "host/chart_host.h"
#include "chart_reader/host_time.h"
#include "console/progress.h"
#include "files/windows_files.h"

bool ReadChartFile(const std::string& path, const ReaderOptions& options, bool progress,
                   Chart& chart, ReadReport& report, std::string& error) {
  report = ReadReport{};
  const auto start = std::chrono::steady_clock::now();
  InputFile file;
  std::string why;
  if (!file.Open(path, why)) {
    error = path + ": cannot open the chart file: " + why;
    return false;
  }
  ReaderOptions sized = options;
  sized.expectedBytes = file.Size();
  ChartReader reader(path, sized, chart);
  constexpr size_t PieceBytes = 1 << 20;
  std::unique_ptr<char[]> piece(new char[PieceBytes]);
  Progress bar(progress, "reading", file.Size() >> 20, "MB");
  while (true) {
    size_t got = 0;
    if (!file.Read(piece.get(), PieceBytes, got, why)) {
      error = path + ": cannot read the chart file: " + why;
      return false;
    }
    if (got == 0) break;
    report.bytes += got;
    if (!reader.Feed(piece.get(), got)) {
      error = reader.Error();
      return false;
    }
    bar.Update(report.bytes >> 20);
  }
  if (!reader.Finish()) {
    error = reader.Error();
    return false;
  }
  report.layout = reader.Describe();
  report.warnings = reader.Warnings();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

int64_t DetectPeriodSeconds(const Chart& chart) {
  // Steps of whole minutes up to a week are counted in a table, the rest in a map: one pass
  // over twenty million bars stays well under a second.
  std::vector<uint32_t> minutes(7 * 1440 + 1, 0);
  std::map<int64_t, uint64_t> others;
  int64_t previous = chart.empty() ? 0 : SecondsOfHostTime(chart.times[0]);
  for (size_t i = 1; i < chart.size(); ++i) {
    const int64_t second = SecondsOfHostTime(chart.times[i]);
    const int64_t step = second - previous;
    previous = second;
    if (step % 60 == 0 && step / 60 < static_cast<int64_t>(minutes.size()))
      ++minutes[static_cast<size_t>(step / 60)];
    else
      ++others[step];
  }
  int64_t best = 0;
  uint64_t bestCount = 0;
  for (const auto& [step, count] : others)
    if (count > bestCount || (count == bestCount && step < best)) best = step, bestCount = count;
  for (size_t m = 1; m < minutes.size(); ++m)
    if (minutes[m] > bestCount || (minutes[m] == bestCount && static_cast<int64_t>(m) * 60 < best))
      best = static_cast<int64_t>(m) * 60, bestCount = minutes[m];  // ties: the shorter step
  return best;
}

int64_t PeriodStart(int64_t second, int32_t periodMinutes) {
  const int64_t length = static_cast<int64_t>(periodMinutes) * 60;
  if (periodMinutes <= 1440) {
    const int64_t dayStart = second - ((second % 86400) + 86400) % 86400;
    return dayStart + (second - dayStart) / length * length;
  }
  return second - ((second % length) + length) % length;
}

void Merge(BarPrices& forming, const BarPrices& bar) {
  forming.high = std::max(forming.high, bar.high);
  forming.low = std::min(forming.low, bar.low);
  forming.close = bar.close;
  forming.volume += bar.volume;
}

Chart Aggregate(const Chart& chart, size_t count, int32_t periodMinutes) {
  Chart result;
  int64_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t start = PeriodStart(SecondsOfHostTime(chart.times[i]), periodMinutes);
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

// The bars as read, in the canonical layout, shortest exact numbers.
std::string FormatCanonicalBars(const Chart& chart) {
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  for (size_t i = 0; i < chart.size(); ++i) {
    const std::string time = FormatHostTime(chart.times[i]);
    const BarPrices& p = chart.prices[i];
    text += time.substr(0, 10) + "," + time.substr(11) + "," + FormatDouble(p.open) + "," +
            FormatDouble(p.high) + "," + FormatDouble(p.low) + "," + FormatDouble(p.close) + "," +
            FormatDouble(p.volume) + "\n";
  }
  return text;
}
