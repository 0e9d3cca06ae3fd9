// Running one check: in a child process of its own (the validator started again with a
// hidden option), or here, in this process, for debugging.
#pragma once

#include <string>
#include <vector>

#include "tools/validate/check.h"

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
// The child's side: runs the check with its progress and result in the mapped `resultFile`.
int RunCheckAsChild(const Check& check, const CheckContext& context, const std::string& resultFile);
// The parent's side: starts the child for `check`, waits at most `timeoutSeconds`, and
// reads its result, or classifies a child that died (CRASHED) or hung (TIMEOUT).
CheckResult RunCheckInChild(const Check& check, const CheckContext& context, double timeoutSeconds);

// What a check's process that ended without its result says by its exit code: the exception
// Windows ended it with (a stack overflow, a buffer overrun, a C++ exception), abort(), or
// the plug-in's own exit.
std::string EndedText(unsigned long exitCode);

// A fresh path in the temporary folder, unique to this process and call:
// ...\validate-PID-N<suffix>.
std::wstring TemporaryPath(const wchar_t* suffix);

// Starts this program again with `arguments` (UTF-8, quoted here), its output going nowhere;
// waits at most `timeoutSeconds`. False with a reason when it could not be started or did not
// finish; `exitCode` holds its exit code.
bool RunSelf(const std::string& self, const std::vector<std::string>& arguments,
             double timeoutSeconds, unsigned long& exitCode, std::string& error);
