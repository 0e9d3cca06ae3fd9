// memory.*: what the module keeps on its heap over a long replay.
#include <cstdio>

#include "host/module_heap.h"
#include "host/pe_image.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

constexpr size_t LongReplay = 100000;
// Growth allowed over the second half: a cache that settles, not a block per bar.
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
    const std::vector<double> bars = ChartBars(1, LongReplay);
    host.period = 1;
    // History in two halves, as bars arriving one by one after the first half.
    const size_t half = LongReplay / 2;
    host.bars.assign(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(half));
    host.CalculateAll();
    const ModuleHeap atHalf = CountedHeap();
    for (size_t i = half; i < bars.size(); ++i) host.AppendBar(bars[i]);
    const ModuleHeap atEnd = CountedHeap();
    Findings findings;
    char figure[200];
    std::snprintf(figure, sizeof figure, "live heap %lld bytes after %zu bars, %lld after %zu (%lld allocations)",
                  static_cast<long long>(atHalf.liveBytes), half, static_cast<long long>(atEnd.liveBytes), LongReplay,
                  static_cast<long long>(atEnd.allocations));
    if (atEnd.liveBytes - atHalf.liveBytes > AllowedGrowth)
      findings.Warn(Rule{"robust.heap"}, std::string("the module's heap grows with the bars: ") + figure, "Calculate");
    findings.Note(figure);
    return findings.Result();
  });
}

}  // namespace

void AddMemoryChecks(std::vector<Check>& checks) {
  checks.push_back({"memory.heap_growth", "over 100,000 bars the module's heap, counted through its own allocator imports, does not grow with the bars", "robust.heap", &memory_heap_growth});
}
