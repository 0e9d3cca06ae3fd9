// exports.*: the optional exports, where the plug-in has them.
#include <cstring>

#include "host/module_heap.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// How a block of ReplaceStr is judged: on the heap of the runtime whose free the module
// imports (whoever allocated the block), else by the module's own counted allocations, else
// by its contents alone.
// The release is seen through the module's own free, whoever allocated the block.
struct Judge {
  bool runtimeHeap = false, counted = false;
  std::string runtime;
  bool Live(const void* block, size_t* size) const {
    if (runtimeHeap) return RuntimeBlockIsLive(block, size);
    return counted && CountedBlockIsLive(block);
  }
  bool Released(const void* block) const { return !counted || CountedBlockReleased(block); }
  bool Judges() const { return runtimeHeap || counted; }
};

// One ReplaceStr call and what it must leave: a fresh block of exactly the text's bytes
// holding a copy of the text, the old block released, both on the module's allocator.
void ExpectCopy(ValidationHost& host, char*& target, const std::string& text, const Judge& judge, Findings& findings,
                const std::string& which) {
  char* const before = target;
  host.ReplaceStr(&target, text.c_str());
  if (target == nullptr) {
    findings.Fail("ReplaceStr left the pointer null for " + which, "ReplaceStr");
    return;
  }
  if (host.ReplaceTexts() != nullptr && !host.ReplaceTexts()->Expired(target).empty()) {
    findings.Fail("ReplaceStr stored the host's own text for " + which + " instead of a copy", "ReplaceStr");
    return;
  }
  size_t size = 0;
  const bool live = judge.Live(target, &size);
  if (!judge.Judges() || live) {
    if (std::strlen(target) != text.size() || std::memcmp(target, text.c_str(), text.size() + 1) != 0)
      findings.Fail("the block ReplaceStr stored does not hold " + which, "ReplaceStr");
  }
  if (!judge.Judges()) return;
  if (!live)
    findings.Fail("ReplaceStr stored " + which + " in a block not obtained from the module's allocator" +
                      (judge.runtimeHeap ? " (the heap of " + judge.runtime + ", whose free the module imports)" : ""),
                  "ReplaceStr");
  else if (judge.runtimeHeap && size != text.size() + 1)
    findings.Fail("ReplaceStr stored " + which + " in a block of " + std::to_string(size) + " bytes; a text of " +
                      std::to_string(text.size()) + " characters takes exactly " + std::to_string(text.size() + 1),
                  "ReplaceStr");
  if (before != nullptr && before != target && !judge.Released(before))
    findings.Fail("ReplaceStr did not release the block it stored before, when it stored " + which, "ReplaceStr");
}

CheckResult exports_replace_str(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    // The host's text lies on a page of its own, inaccessible once the call returned: a
    // plug-in that kept the pointer faults at its next read, in the entry points that follow.
    host.GuardReplaceTexts();
    host.Load();
    if (!host.HasReplaceStr()) return Findings::Skip("ReplaceStr is not exported");
    host.Init();
    std::string error, heapError;
    Judge judge;
    judge.counted = CountModuleHeap(host.Module().handle, error) && CountedHeap().countedImports >= 2;
    judge.runtimeHeap = FindRuntimeHeap(host.Module().handle, judge.runtime, heapError);
    if (error.empty()) error = heapError;
    Findings findings;
    char* target = nullptr;
    ExpectCopy(host, target, "a text the host hands over", judge, findings, "a short text");
    ExpectCopy(host, target, "", judge, findings, "an empty text");
    ExpectCopy(host, target, std::string(100000, 'x') + "end", judge, findings, "a text of 100,003 characters");
    ExpectCopy(host, target, "short again", judge, findings, "a short text after a long one");
    char* second = nullptr;
    ExpectCopy(host, second, "a second pointer", judge, findings, "a text for a second pointer");
    if (target != nullptr && std::strcmp(target, "short again") != 0)
      findings.Fail("ReplaceStr on a second pointer changed the first one's text", "ReplaceStr");
    // More entry points after the calls, as a host goes on.
    PlayChart(host, ChartBars(15, 56 * 3), 15, 2, 1);
    host.OnParamsChange();
    host.Calculate(0);
    if (!judge.Judges()) findings.Note("the module's allocator is not visible (" + error + "): blocks judged by their contents");
    return findings.Result();
  });
}

CheckResult exports_params_change(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    if (!host.HasOnParamsChange()) return Findings::Skip("OnParamsChange is not exported");
    const std::vector<std::string> users = {"Trend line 1", "My notes", "Support 1.2345"};
    for (const std::string& name : users) host.AddObject(name, 46377.5);
    host.Init();
    PlayChart(host, ChartBars(15, 56 * 10), 15, 5, 1);
    Findings findings;
    for (int round = 0; round < 3; ++round) {
      // What the replay itself deleted is replay.user_objects' finding: the user draws it
      // again, so that only OnParamsChange is judged here.
      for (const std::string& name : users)
        if (host.Find(name) == nullptr) host.AddObject(name, 46377.5);
      host.OnParamsChange();
      for (const std::string& name : users)
        if (host.Find(name) == nullptr) findings.Fail("OnParamsChange deleted the user's object \"" + name + "\"", "OnParamsChange");
      host.CalculateAll();
    }
    return findings.Result();
  });
}

}  // namespace

void AddExportChecks(std::vector<Check>& checks) {
  checks.push_back({"exports.replace_str", "ReplaceStr reads the host's text during the call only and stores a copy of exactly its bytes on the module's runtime heap, releasing the old block (SKIPPED when not exported)", "text.replace_str", &exports_replace_str});
  checks.push_back({"exports.params_change", "OnParamsChange after a replay keeps the user's objects (SKIPPED when not exported)", "object.users", &exports_params_change});
}
