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
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "chart_reader/chart_file.h"
#include "host/wide_text.h"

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = argc - 1; i >= 1; --i) arguments.push_back(Utf8(argv[i]));  // CLI11 reads them reversed
  std::string path;
  std::vector<unsigned> threadCounts = {1, 4, ProcessorCount()};
  int runs = 5;
  int32_t minutes = 5;
  CLI::App app{"phase_times: the period found, the bars merged and the bars written, each timed alone", "phase_times"};
  // A path may start with a slash (Wine maps Unix paths): never read it as a /option.
  app.allow_windows_style_options(false);
  app.add_option("chart", path, "the chart file")->required();
  app.add_option("--threads", threadCounts, "thread counts, as 1,4,15")->delimiter(',')->check(CLI::Range(1u, 1024u));
  app.add_option("--runs", runs, "runs a figure")->check(CLI::Range(1, 100000));
  app.add_option("--minutes", minutes, "the longer period of the merge, in minutes")->check(CLI::Range(1, 100000));
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "phase_times: %s (phase_times --help shows the options)\n", error.what());
    return 2;
  }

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
