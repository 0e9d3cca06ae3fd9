// phase_times: the phases after the read, each timed by itself in one process on the bars of
// one chart file: the period found, the bars merged into a longer period, and the bars
// formatted in the canonical layout (into memory that is thrown away, so that the disk's
// speed is not in the figure). Each phase runs RUNS times at each thread count, and the
// minimum, median and maximum are printed, with a checksum of its result that must be the
// same at every thread count.
//
// phase_times.exe CHART [--threads 1,4,15] [--runs 5] [--minutes 5]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chart_reader/chart_file.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> seconds;
  uint64_t checksum = 0;
};

// FNV-1a, for a checksum that shows the same result at every thread count.
void Mix(uint64_t& hash, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
}

// `phase(hash)` with hash null in the timed runs; one run more, not timed, makes the checksum
// (hashing 400 MB of text would cost more than writing it).
template <typename Phase>
Figures Time(int runs, Phase phase) {
  Figures figures;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    phase(nullptr);
    figures.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  figures.checksum = 14695981039346656037ull;
  phase(&figures.checksum);
  std::sort(figures.seconds.begin(), figures.seconds.end());
  return figures;
}

void Print(const char* name, unsigned threads, size_t bars, const Figures& f) {
  const double median = f.seconds[f.seconds.size() / 2];
  std::printf("  %-10s %7u %9.1f %9.1f %9.1f %8.1f  %016llx\n", name, threads, f.seconds.front() * 1e3, median * 1e3,
              f.seconds.back() * 1e3, median * 1e9 / static_cast<double>(bars),
              static_cast<unsigned long long>(f.checksum));
}

bool ParseList(const char* text, std::vector<unsigned>& values) {
  values.clear();
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 10);
    if (end == p || value == 0 || value > 1024) return false;
    values.push_back(static_cast<unsigned>(value));
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return false;
  }
  return !values.empty();
}

int Usage(const char* why) {
  std::fprintf(stderr, "phase_times: %s\nusage: phase_times.exe CHART [--threads 1,4,15] [--runs 5] [--minutes 5]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::vector<unsigned> threadCounts = {1, 4, ProcessorCount()};
  int runs = 5;
  int32_t minutes = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg == "--threads" || arg == "--runs" || arg == "--minutes";
    if (valued && i + 1 >= argc) return Usage((arg + " needs a value").c_str());
    if (arg == "--threads") {
      if (!ParseList(argv[++i], threadCounts)) return Usage((std::string("bad --threads: ") + argv[i]).c_str());
    } else if (arg == "--runs" || arg == "--minutes") {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end || value < 1 || value > 100000) return Usage((arg + ": bad value " + argv[i]).c_str());
      (arg == "--runs" ? runs : minutes) = static_cast<int32_t>(value);
    } else if (path.empty() && arg.rfind("--", 0) != 0) {
      path = arg;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  if (path.empty()) return Usage("no chart file");

  ReaderOptions options;
  options.threads = ProcessorCount();
  Chart chart;
  ReadReport report;
  std::string error;
  if (!ReadChartFile(path, options, false, chart, report, error)) {
    std::fprintf(stderr, "phase_times: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu bars; %d runs a figure; ms min, median, max; ns a bar (median); checksum\n", path.c_str(),
              chart.size(), runs);
  std::printf("  %-10s %7s %9s %9s %9s %8s  %s\n", "phase", "threads", "min", "median", "max", "ns/bar", "checksum");
  for (unsigned threads : threadCounts) {
    Print("period", threads, chart.size(), Time(runs, [&](uint64_t* sum) {
            const int64_t period = DetectPeriodSeconds(chart, threads);
            if (sum) Mix(*sum, &period, sizeof period);
          }));
    Print("aggregate", threads, chart.size(), Time(runs, [&](uint64_t* sum) {
            const Chart merged = Aggregate(chart, chart.size(), minutes, threads);
            if (!sum) return;
            Mix(*sum, merged.times.data(), merged.times.size() * sizeof(double));
            for (size_t i = 0; i < merged.prices.size(); ++i) Mix(*sum, &merged.prices[i], sizeof(BarPrices));
          }));
    Print("write-bars", threads, chart.size(), Time(runs, [&](uint64_t* sum) {
            size_t bytes = 0;
            WriteCanonicalBars(chart, [&](const char* data, size_t size) {
              bytes += size;
              if (sum) Mix(*sum, data, size);
              return true;
            }, threads);
            if (sum) Mix(*sum, &bytes, sizeof bytes);
          }));
  }
  return 0;
}
