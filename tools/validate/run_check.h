// Running checks: in worker processes (the validator started again with a hidden option),
// or here, in this process, for debugging.
#pragma once

#include <string>
#include <vector>

#include "tools/validate/check.h"
#include "tools/validate/outcome.h"

// No Windows error dialog and no debugger may wait for a click: errors are reported, and a
// fault in a plug-in is written to the result record as the check's result, and the process
// ends.
void InstallCrashReporting();
// Puts this process in a job that ends with it: every check's process, and whatever that
// starts, ends when the validator ends, however it ends (killed included).
void KeepChecksWithThisProcess();
// Removes what validators that were killed left in the temporary folder: the files and folders
// named validate-PID-... of processes that no longer run.
void RemoveStaleTemporaries();

// In this process, with crash reporting in place; `onCrash` (may be null) runs after a
// crash's result is written, before the process ends.
CheckResult RunCheckHere(const Check& check, const CheckContext& context,
                         void (*onCrash)(const Check&, const CheckResult&) = nullptr);
// The worker's side: `handles` (from the validator's command line) names the shared record
// and the two events; runs each check the validator asks for, in turn, in this process, and
// ends when asked to, or after a check that left the process's state changed.
int RunChecksAsWorker(const CheckContext& context, const std::string& handles,
                      const Check* (*find)(const std::string& name));

// The validator's side: runs checks in worker processes, each a copy of this program. A worker
// runs check after check until one faults, hangs or leaves the process's state changed; the
// next check then gets a new worker. A crash in a worker that ran other checks before is run
// again alone in a new one, and that result counts: so every result is the one the check gives
// in a process of its own, and no check's fault reaches another check's result.
class CheckRunner {
 public:
  explicit CheckRunner(const CheckContext& context);
  ~CheckRunner();
  CheckRunner(const CheckRunner&) = delete;
  CheckRunner& operator=(const CheckRunner&) = delete;

  // Runs `check` in a worker, waiting at most `timeoutSeconds` for its answer.
  CheckResult Run(const Check& check, double timeoutSeconds);
  // How many worker processes the run started so far.
  int ProcessesStarted() const { return started_; }

 private:
  struct Worker;
  bool Start(std::string& error);
  void Retire(bool kill);
  CheckResult RunOnce(const Check& check, double timeoutSeconds, ChildEnd& end);

  const CheckContext& context_;
  Worker* worker_ = nullptr;
  int started_ = 0;
};

// What a check's process that ended without its result says by its exit code: the exception
// Windows ended it with (a stack overflow, a buffer overrun, a C++ exception), abort(), or
// the plug-in's own exit.
std::string EndedText(unsigned long exitCode);

// A fresh path in the temporary folder, unique to this process and call:
// ...\validate-PID-N<suffix>.
std::wstring TemporaryPath(const wchar_t* suffix);

// Starts this program again with `arguments` (UTF-8, quoted here), its output going nowhere;
// waits at most `timeoutSeconds`. Answered when it ended by itself (`exitCode` holds its exit
// code), Hung when it was ended for taking too long, NotStarted with `error` saying why.
ChildEnd RunSelf(const std::string& self, const std::vector<std::string>& arguments,
                 double timeoutSeconds, unsigned long& exitCode, std::string& error);
