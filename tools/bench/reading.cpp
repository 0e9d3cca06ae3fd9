/*
 * Makes a chart of synthetic prices from a list of bar times, writes it plain and gzip-compressed,
 * and measures how fast and at what memory cost ReadChartFile loads it. WriteBenchCharts comes
 * first, since it chooses the path that MeasureReading and RemoveBenchCharts are then given; both
 * find the gzip twin by adding .gz to it.
 */
#include "tools/bench/reading.h"

#include <cstdio>

#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include "chart_reader/chart_file.h"
#include "chart_reader/host_time.h"
#include "files/windows_files.h"

namespace {

// The commit charge of the process, which counts memory it has reserved backing for even when the
// pages are not resident.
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
  const std::string gzipPath = path + ".gz";
  gzFile gzip = gzopen_w(Wide(gzipPath).c_str(), "wb6");
  if (gzip == nullptr) {
    std::fclose(file);
    error = gzipPath + ": cannot write the generated chart";
    return false;
  }
  auto put = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    gzwrite(gzip, text.data(), static_cast<unsigned>(text.size()));
  };
  std::string text = "Date,Time,Open,High,Low,Close,Volume\n";
  for (size_t i = 0; i < times.size(); ++i) {
    const std::string t = FormatHostTime(times[i], false);
    char line[96];
    // The price climbs a hundred-thousandth per row and starts over after 997 rows: row 0 opens at
    // 1.22000, row 996 at 1.22996, row 997 at 1.22000 again.
    const double open = 1.22 + static_cast<double>(i % 997) * 0.00001;
    std::snprintf(line, sizeof line, "%s,%s,%.5f,%.5f,%.5f,%.5f,%zu\n", t.substr(0, 10).c_str(),
                  t.substr(11).c_str(), open, open + 0.00017, open - 0.00012, open + 0.00005, i % 500);
    text += line;
    // Both files are fed in pieces of about 1 MiB, so a long chart is never held whole as text;
    // the rest goes out after the loop.
    if (text.size() > (1 << 20)) put(text), text.clear();
  }
  put(text);
  if (std::fclose(file) != 0 || gzclose(gzip) != Z_OK) {
    error = path + ": cannot write the generated chart";
    return false;
  }
  return true;
}

bool MeasureOne(const std::string& path, unsigned threads, int repeats, ReadingFigure& figure, std::string& error) {
  ReaderOptions options;
  options.threads = threads;
  // One reading first, not counted: what the process sets up once (its heap, the threads'
  // own memory) is then not counted as memory the bars hold.
  for (int i = -1; i < repeats; ++i) {
    const size_t before = PrivateBytes();
    Chart chart;
    ReadReport report;
    if (!ReadChartFile(path, options, false, chart, report, error)) return false;
    const double held = static_cast<double>(PrivateBytes() - before) / static_cast<double>(chart.size());
    if (i < 0) continue;
    // All four figures come from the fastest run, so they belong together. The first counted run
    // is taken unconditionally, because no time is below the initial 0.
    if (i == 0 || report.seconds < figure.seconds) {
      figure.seconds = report.seconds;
      figure.megabytes = static_cast<double>(report.bytes) / 1e6;
      figure.bars = chart.size();
      figure.bytesPerBar = held;
    }
  }
  return true;
}

}  // namespace

bool WriteBenchCharts(const std::vector<double>& times, std::string& path, std::string& error) {
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  // The process id keeps two benches running at once from writing to the same file.
  path = Utf8(folder) + "vrm-bench-" + std::to_string(GetCurrentProcessId()) + ".csv";
  if (WriteChart(path, times, error)) return true;
  RemoveBenchCharts(path);
  return false;
}

void RemoveBenchCharts(const std::string& path) {
  DeleteFileW(Wide(path).c_str());
  DeleteFileW(Wide(path + ".gz").c_str());
}

bool MeasureReading(const std::string& path, int repeats, ReadingFigures& figures, std::string& error) {
  figures.threads = ProcessorCount();
  return MeasureOne(path, 1, repeats, figures.oneThread, error) &&
         MeasureOne(path, figures.threads, repeats, figures.allThreads, error) &&
         MeasureOne(path + ".gz", figures.threads, repeats, figures.gzip, error);
}
