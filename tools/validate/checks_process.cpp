// process.*: the state a host's process shares with the plug-in, which stays the host's, and
// what the plug-in leaves in the process once it is unloaded.
#include <windows.h>

#include "tools/validate/chart_play.h"
#include "tools/validate/checks.h"

namespace {

CheckResult process_state(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    host.StartAndEndThread();
    WideSession(host);
    host.StartAndEndThread();
    host.Unload();
    Findings findings;
    for (const ValidationHost::StateFinding& breach : host.processBreaches)
      findings.Fail(Rule{"process.state"}, breach.text, breach.entry, breach.bar);
    return findings.Result();
  });
}

CheckResult process_after_unload(const CheckContext& context) {
  return RunGuarded([&] {
    ValidationHost host(context);
    host.Load();
    ExerciseEntryPoints(host);
    host.Unload();
    // Loaded and unloaded again: a second session's leftovers, and a thread that a first
    // unload's leftovers would hide.
    host.Load();
    ExerciseEntryPoints(host);
    // A thread of the plug-in's may end a moment after the detach handler told it to.
    Sleep(50);
    host.Unload();
    Findings findings;
    for (const std::string& left : host.leftAfterUnload) findings.Fail(left, "module entry");
    return findings.Result();
  });
}

}  // namespace

void AddProcessChecks(std::vector<Check>& checks) {
  checks.push_back({"process.state", "after every entry point and the module entry (attach, detach, thread notifications) the C runtime locale, the current directory, the exception chain FS:[0], the unhandled-exception filter and the thread locale are as the host left them", "process.state", &process_state});
  checks.push_back({"process.after_unload", "after FreeLibrary no thread of the plug-in's still runs and no vectored handler or unhandled-exception filter points into the freed module", "process.after_unload", &process_after_unload});
}
