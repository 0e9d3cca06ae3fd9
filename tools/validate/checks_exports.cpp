// exports.*: the optional exports, where the plug-in has them.
#include <cstring>

#include "host/module_heap.h"
#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

// One ReplaceStr call and what it must leave: a fresh block holding a copy of the text, the
// old block released, both through the module's own allocator where the counter sees it.
void ExpectCopy(ValidationHost& host, char*& target, const std::string& text, bool counted, Findings& findings,
                const std::string& which) {
  char* const before = target;
  host.ReplaceStr(&target, text.c_str());
  if (target == nullptr) {
    findings.Fail("ReplaceStr left the pointer null for " + which, "ReplaceStr");
    return;
  }
  if (target == text.c_str()) {
    findings.Fail("ReplaceStr stored the host's own text for " + which + " instead of a copy", "ReplaceStr");
    return;
  }
  if (!counted || CountedBlockIsLive(target)) {
    if (std::strlen(target) != text.size() || std::memcmp(target, text.c_str(), text.size() + 1) != 0)
      findings.Fail("the block ReplaceStr stored does not hold " + which, "ReplaceStr");
  }
  if (!counted) return;
  if (!CountedBlockIsLive(target))
    findings.Fail("ReplaceStr stored " + which + " in a block not obtained from the module's allocator", "ReplaceStr");
  if (before != nullptr && before != target && CountedBlockIsLive(before))
    findings.Fail("ReplaceStr did not release the block it stored before, when it stored " + which, "ReplaceStr");
}

CheckResult exports_replace_str(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    if (!host.HasReplaceStr()) return Findings::Skip("ReplaceStr is not exported");
    host.Init();
    std::string error;
    const bool counted = CountModuleHeap(host.Module().handle, error) && CountedHeap().countedImports >= 2;
    Findings findings;
    char* target = nullptr;
    ExpectCopy(host, target, "a text the host hands over", counted, findings, "a short text");
    ExpectCopy(host, target, "", counted, findings, "an empty text");
    ExpectCopy(host, target, std::string(100000, 'x') + "end", counted, findings, "a text of 100,003 characters");
    ExpectCopy(host, target, "short again", counted, findings, "a short text after a long one");
    char* second = nullptr;
    ExpectCopy(host, second, "a second pointer", counted, findings, "a text for a second pointer");
    if (target != nullptr && std::strcmp(target, "short again") != 0)
      findings.Fail("ReplaceStr on a second pointer changed the first one's text", "ReplaceStr");
    if (!counted) findings.Note("the module's allocator is not visible through its imports: blocks not counted");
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
  checks.push_back({"exports.replace_str", "ReplaceStr stores a copy in a fresh block of the module's allocator and releases the old one (SKIPPED when not exported)", "text.replace_str", &exports_replace_str});
  checks.push_back({"exports.params_change", "OnParamsChange after a replay keeps the user's objects (SKIPPED when not exported)", "object.users", &exports_params_change});
}
