#include "tools/bench/reading.h"

#include <cstdio>

#include <windows.h>
#include <psapi.h>

#include "chart_reader/chart_file.h"
#include "chart_reader/host_time.h"
#include "files/windows_files.h"

namespace {

size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

bool WriteChart(const std::string& path, const std::vector<double>& times, std::string& error) {
  FILE* file = _wfopen(Wide(path).c_str(), L"wb");
  if (file == nullptr) {
    error = path + ": cannot write the generated chart";
    return false;
  }
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  for (size_t i = 0; i < times.size(); ++i) {
    const std::string t = FormatHostTime(times[i], false);
    char line[96];
    const double open = 1.22 + static_cast<double>(i % 997) * 0.00001;
    std::snprintf(line, sizeof line, "%s,%s,%.5f,%.5f,%.5f,%.5f,%zu\n", t.substr(0, 10).c_str(),
                  t.substr(11).c_str(), open, open + 0.00017, open - 0.00012, open + 0.00005, i % 500);
    text += line;
    if (text.size() > (1 << 20)) std::fwrite(text.data(), 1, text.size(), file), text.clear();
  }
  std::fwrite(text.data(), 1, text.size(), file);
  if (std::fclose(file) != 0) {
    error = path + ": cannot write the generated chart";
    return false;
  }
  return true;
}

}  // namespace

bool MeasureReading(const std::vector<double>& times, int repeats, ReadingFigure& figure, std::string& error) {
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::string path = Utf8(folder) + "vrm-bench-" + std::to_string(GetCurrentProcessId()) + ".csv";
  if (!WriteChart(path, times, error)) return false;
  bool ok = true;
  for (int i = 0; i < repeats && ok; ++i) {
    const size_t before = PrivateBytes();
    Chart chart;
    ReadReport report;
    ok = ReadChartFile(path, ReaderOptions{}, false, chart, report, error);
    if (!ok) break;
    const double held = static_cast<double>(PrivateBytes() - before) / static_cast<double>(chart.size());
    if (i == 0 || report.seconds < figure.seconds) {
      figure.seconds = report.seconds;
      figure.megabytes = static_cast<double>(report.bytes) / 1e6;
      figure.bars = chart.size();
      figure.bytesPerBar = held;
    }
  }
  DeleteFileW(Wide(path).c_str());
  return ok;
}
