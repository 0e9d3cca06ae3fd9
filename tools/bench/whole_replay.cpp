/*
 * Times a full replay phase by phase, and after each replay a bare reading of the same file,
 * keeping the lowest time of each over the repeats. OneReplay runs the phases in a fixed order:
 * read the chart, check it, load and initialise the plug-in, replay, then write three outputs and
 * delete them. The best of each phase may come from a different run, so the phases need not add up
 * to the total.
 */
#include "tools/bench/whole_replay.h"

#include <chrono>
#include <vector>

#include <windows.h>

#include "chart_reader/chart_file.h"
#include "files/output_files.h"
#include "files/windows_files.h"
#include "tools/replay/chart_svg.h"
#include "tools/replay/object_list.h"
#include "tools/replay/plugin_call.h"
#include "tools/replay/replay.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool ReadOnly(const std::string& path, unsigned threads, double& seconds, std::string& error) {
  ReaderOptions options;
  options.threads = threads;
  Chart chart;
  ReadReport report;
  const auto start = Clock::now();
  if (!ReadChartFile(path, options, false, chart, report, error)) return false;
  seconds = Since(start);
  return true;
}

bool OneReplay(const std::string& plugin, const std::string& path, unsigned threads, size_t stream,
               ReplayPhases& run, std::string& error) {
  const auto start = Clock::now();
  ReaderOptions readerOptions;
  readerOptions.threads = threads;
  Chart file;
  ReadReport read;
  if (!ReadChartFile(path, readerOptions, false, file, read, error)) return false;
  run.read = Since(start);
  run.bars = file.size();

  auto at = Clock::now();
  ReplayOptions options;
  options.threads = threads;
  // No more bars can be streamed than the file has: asking for 500 of 300 streams 300.
  options.stream = std::min(stream, file.size());
  std::vector<std::string> warnings;
  if (!CheckReplay(file, options, warnings, error)) return false;
  run.period = Since(at);
  run.streamed = options.stream;

  // Loading the plug-in and CallInit belong to no phase; their time shows only in the total.
  ChartHost host;
  host.logging = false;
  host.poisonLentNames = false;
  if (!host.Load(plugin, error)) return false;
  host.FillAll();
  CallInit(host);
  ReplayReport report;
  Replay(host, file, options, report);
  run.history = report.historySeconds;
  run.stream = report.streamSeconds;
  // A breach fails the whole measurement although the replay has run to its end; only the first
  // one is reported.
  if (!host.contractBreaches.empty()) {
    error = plugin + " broke the host's contract: " + host.contractBreaches.front();
    return false;
  }

  at = Clock::now();
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  // WriteBenchCharts uses the same stem, and the suffixes keep the names apart: for process 42 the
  // chart is vrm-bench-42.csv and the bars go to vrm-bench-42-bars.csv.
  const std::string base = Utf8(folder) + "vrm-bench-" + std::to_string(GetCurrentProcessId());
  std::vector<OutputFile> outputs = {{{"--objects", base + "-objects.csv"}, FormatObjectList(host)},
                                     {{"--svg", base + "-chart.svg"}, ""},
                                     {{"--write-bars", base + "-bars.csv"}, ""}};
  SvgOptions svg;
  svg.title = "bench";
  outputs[1].content = RenderChartSvg(report.chart, report.period, host.objects, svg);
  // The bars are produced while WriteOutputs runs, so the lambda may hold the report by reference.
  outputs[2].write = [&](const std::function<bool(const char*, size_t)>& write) {
    return WriteCanonicalBars(report.chart, write, threads);
  };
  const bool written = WriteOutputs(outputs, error);
  // The files are deleted before the result is looked at, so a failed write leaves none behind
  // either.
  for (const OutputFile& output : outputs) DeleteFileW(Wide(output.target.path).c_str());
  if (!written) return false;
  run.outputs = Since(at);
  run.total = Since(start);
  return true;
}

}  // namespace

bool MeasureWholeReplay(const std::string& plugin, const std::string& path, unsigned threads, size_t stream,
                        int repeats, ReplayPhases& phases, std::string& error) {
  phases = ReplayPhases{};
  phases.threads = threads;
  // A replay and a reading in turns, so that both see the same machine.
  for (int i = 0; i < repeats; ++i) {
    ReplayPhases run;
    if (!OneReplay(plugin, path, threads, stream, run, error)) return false;
    double reading = 0;
    if (!ReadOnly(path, threads, reading, error)) return false;
    auto best = [i](double& kept, double value) {
      // The phases start at 0, which no measured time would beat, so the first run is taken as it
      // is.
      if (i == 0 || value < kept) kept = value;
    };
    best(phases.read, run.read);
    best(phases.period, run.period);
    best(phases.history, run.history);
    best(phases.stream, run.stream);
    best(phases.outputs, run.outputs);
    best(phases.total, run.total);
    best(phases.readingOnly, reading);
    phases.bars = run.bars;
    phases.streamed = run.streamed;
  }
  return true;
}
