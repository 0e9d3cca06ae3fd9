// memory.*: what the module keeps on its heap while a host plays one chart.
#include <cstdio>

#include "host/module_heap.h"
#include "host/pe_image.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// One chart, played as a host plays it while nothing changes: the history once, the same
// history again, then the newest bar recalculated many times as the price moves. A plug-in may
// keep what the chart needs (a buffer of a value per bar, made when the chart changes); what
// it keeps more after each call on the same chart is a leak.
constexpr size_t ChartLength = 20000;
constexpr int Ticks = 20000;
// Growth allowed over the 40,000 calls after the first history: a cache that settles, not a
// block per call.
constexpr int64_t AllowedGrowth = 64 * 1024;

CheckResult memory_heap_growth(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    std::string error;
    if (!CountModuleHeap(host.Module().handle, error) || CountedHeap().countedImports == 0) {
      if (error.empty()) {
        // A module may import nothing at all: then it has no runtime, not one linked in.
        PeImage image;
        std::string parseError;
        const bool importsNothing = ParsePeFile(ReadWholeFile(context.plugin), image, parseError) &&
                                    image.importedModules.empty();
        error = importsNothing ? "it imports nothing: no runtime at all" : "its runtime is linked in";
      }
      return Findings::Skip("the module imports no allocation routine to count (" + error + ")");
    }
    host.logging = false;
    host.Init();
    ResetHeapCount();
    host.period = 1;
    host.bars = ChartBars(1, ChartLength);
    // How far it got, for a plug-in too slow to finish within the check's time.
    NoteStage("the history of " + std::to_string(ChartLength) + " bars");
    host.CalculateAll();
    const ModuleHeap afterHistory = CountedHeap();
    NoteStage("the same history again");
    host.CalculateAll();
    const ModuleHeap afterAgain = CountedHeap();
    for (int tick = 0; tick < Ticks; ++tick) {
      if (tick % 1000 == 0)
        NoteStage("ticks of the newest bar, " + std::to_string(tick) + " of " + std::to_string(Ticks) + " done");
      host.Calculate(0);
    }
    NoteStage("");
    const ModuleHeap atEnd = CountedHeap();
    Findings findings;
    char figure[300];
    std::snprintf(figure, sizeof figure,
                  "live heap %lld bytes after a history of %zu bars, %lld after the same history again, %lld after %d ticks of the newest bar (%lld allocations)",
                  static_cast<long long>(afterHistory.liveBytes), ChartLength, static_cast<long long>(afterAgain.liveBytes),
                  static_cast<long long>(atEnd.liveBytes), Ticks, static_cast<long long>(atEnd.allocations));
    const int64_t growth = atEnd.liveBytes - afterHistory.liveBytes;
    const double calls = static_cast<double>(ChartLength) + Ticks;
    char perCall[80];
    std::snprintf(perCall, sizeof perCall, "%.1f bytes a call", static_cast<double>(growth) / calls);
    if (growth > AllowedGrowth)
      findings.Warn(Rule{"robust.heap"}, std::string("the module's heap grows per call on one unchanged chart, ") + perCall + ": " + figure,
                    "Calculate");
    findings.Note(figure);
    return findings.Result();
  });
}

// Every block the module obtains through its allocator imports has a guard pattern after it,
// compared after every entry point and at every release: a write past a block of its own
// lands in the heap the host shares, in the next block, perhaps the host's.
CheckResult memory_heap_bounds(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    std::string error;
    if (!CountModuleHeap(host.Module().handle, error) || CountedHeap().countedImports == 0)
      return Findings::Skip("the module imports no allocation routine to guard (" +
                            (error.empty() ? std::string("its runtime is linked in, or it has none") : error) + ")");
    GuardHeapTails(true);
    Findings findings;
    std::string first;
    host.afterEntry = [&first](const std::string& entry) {
      if (!first.empty()) return;
      const std::string breach = HeapTailBreach(("after " + entry).c_str());
      if (!breach.empty()) first = breach;
    };
    ExerciseEntryPoints(host);
    if (host.HasReplaceStr()) {
      char* text = nullptr;  // released by the process's end
      for (const char* handed : {"a", "", "a longer text of the host's, 37 bytes", "x"}) host.ReplaceStr(&text, handed);
    }
    host.afterEntry = nullptr;
    GuardHeapTails(false);
    if (!first.empty()) findings.Fail(first);
    return findings.Result();
  });
}

}  // namespace

void AddMemoryChecks(std::vector<Check>& checks) {
  checks.push_back({"memory.heap_bounds", "every block the module obtains through its allocator imports is written only within its bytes: a guard after each, compared after every entry point and at its release", "process.heap", &memory_heap_bounds});
  checks.push_back({"memory.heap_growth", "the module's heap, counted through its own allocator imports, does not grow per call on one unchanged chart: the same history again, then 20,000 ticks of the newest bar (WARNING)", "robust.heap", &memory_heap_growth});
}
