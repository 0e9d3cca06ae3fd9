#include "tools/validate/run_check.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>

#include "files/windows_files.h"
#include "host/fault_report.h"
#include "host/wide_text.h"
#include "processes/command_line.h"
#include "tools/validate/progress.h"
#include "tools/validate/crash_context.h"

namespace {

const Check* runningCheck = nullptr;
void (*crashCallback)(const Check&, const CheckResult&) = nullptr;
std::chrono::steady_clock::time_point started;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  ProgressRecord& record = Progress();
  CheckResult result = DescribeFault(exception, record);
  ApplyBeyondContract(record, result);
  result.ms = MillisecondsSince(started);
  WriteResult(result);
  if (crashCallback != nullptr && runningCheck != nullptr) crashCallback(*runningCheck, result);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A stack overflow leaves the unhandled-exception filter too little stack to run on: this
// handler, first in line, sees it on the guaranteed reserve and writes the result with nothing
// but the record itself. Every other exception goes on to the plug-in's own handlers.
// Appends a bounded piece of text to `to`, without the heap.
template <size_t N, size_t M>
void Append(char (&to)[N], const char (&piece)[M]) {
  size_t at = strnlen(to, N - 1);
  for (size_t i = 0; i < M && piece[i] != '\0' && at < N - 1; ++i) to[at++] = piece[i];
  to[at] = '\0';
}

LONG WINAPI ReportStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  ProgressRecord& record = Progress();
  record.status = static_cast<int32_t>(Status::Crashed);
  record.hasBar = record.entryHasBar;
  record.bar = record.entryBar;
  record.hasSlot = 0;
  record.resultEntry[0] = '\0';
  Append(record.resultEntry, record.entryName);
  record.reason[0] = '\0';
  Append(record.reason, "stack overflow (0xC00000FD)");
  if (record.entry[0] != '\0') {
    if (record.inEntry) Append(record.reason, " in ");
    else Append(record.reason, " after ");
    Append(record.reason, record.entry);
    if (record.hostCall[0] != '\0') {
      Append(record.reason, ", last host call ");
      Append(record.reason, record.hostCall);
    } else {
      Append(record.reason, ", before any host call");
    }
  }
  if (record.stage[0] != '\0') {
    Append(record.reason, " (");
    Append(record.reason, record.stage);
    Append(record.reason, ")");
  }
  std::memcpy(record.magic, "VRMCHECK", 8);
  record.finished = 1;
  TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::string EndedText(unsigned long exitCode) {
  // A fault that the process could not report itself: the exit code is what Windows said.
  if (exitCode == 0xC0000409ul)
    return "a buffer overrun or fast fail (0xC0000409): the plug-in's runtime found its stack or heap "
           "broken and ended the process at once";
  if (exitCode == 0xC00000FDul) return "stack overflow (0xC00000FD)";
  if (exitCode == 0xE06D7363ul) return "a C++ exception (0xE06D7363) left the plug-in, uncaught";
  if (exitCode >= 0xC0000000ul) return ExceptionText(static_cast<uint32_t>(exitCode)) + ", which ended the process";
  // abort(), which the runtime also calls for a C++ exception that nothing caught.
  if (exitCode == 3)
    return "the process ended with exit code 3, as abort() ends it: a C++ exception that nothing caught, "
           "or a failed assertion, in the plug-in's runtime";
  return "the plug-in ended the process with exit code " + std::to_string(exitCode) +
         " (exit() or ExitProcess) before the check could finish";
}

std::wstring TemporaryPath(const wchar_t* suffix) {
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, folder);
  static unsigned counter = 0;
  wchar_t name[64];
  std::swprintf(name, 64, L"validate-%lu-%u%ls", GetCurrentProcessId(), ++counter, suffix);
  return std::wstring(folder) + name;
}

void KeepChecksWithThisProcess() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, GetCurrentProcess()))
    CloseHandle(job);
  // Otherwise the handle stays open for the process's life: its end, however it comes, closes
  // the job and ends every process in it.
}

void RemoveStaleTemporaries() {
  wchar_t folder[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH, folder) == 0) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(folder) + L"validate-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // validate-PID-N<suffix>: the process that made it, if it no longer runs, left it.
    const std::wstring name = found.cFileName;
    wchar_t* end = nullptr;
    const unsigned long pid = std::wcstoul(name.c_str() + 9, &end, 10);
    if (end == name.c_str() + 9 || *end != L'-') continue;
    // One of this process's number is an earlier process's: Windows reuses the numbers, and
    // this one has made no temporary yet.
    HANDLE owner = pid == GetCurrentProcessId() ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (pid == GetCurrentProcessId()) {
    } else if (owner != nullptr) {
      const bool running = WaitForSingleObject(owner, 0) == WAIT_TIMEOUT;
      CloseHandle(owner);
      if (running) continue;
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // there, but not ours to look at
    }
    const std::wstring path = std::wstring(folder) + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A patched copy's folder: its one file, then itself.
      WIN32_FIND_DATAW inner;
      HANDLE files = FindFirstFileW((path + L"\\*").c_str(), &inner);
      if (files != INVALID_HANDLE_VALUE) {
        do {
          if (!(inner.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((path + L"\\" + inner.cFileName).c_str());
        } while (FindNextFileW(files, &inner));
        FindClose(files);
      }
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void InstallCrashReporting() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&ReportCrash);
}

CheckResult RunCheckHere(const Check& check, const CheckContext& context,
                         void (*onCrash)(const Check&, const CheckResult&)) {
  InstallCrashReporting();
  runningCheck = &check;
  crashCallback = onCrash;
  Progress() = ProgressRecord{};  // a check run here after another starts from nothing
  started = std::chrono::steady_clock::now();
  CheckResult result;
  try {
    result = check.run(context);
  } catch (const std::exception& error) {
    result = CheckResult{Status::Error, std::string("the validator failed: ") + error.what(), "", {}, {}, 0};
  }
  result.ms = MillisecondsSince(started);
  runningCheck = nullptr;
  return result;
}

int RunCheckAsChild(const Check& check, const CheckContext& context, const std::string& resultFile) {
  if (!MapProgressFile(resultFile)) {
    std::fprintf(stderr, "validate: cannot open the result file %s\n", resultFile.c_str());
    return 5;
  }
  // In a check's process only: there the result file tells the validator what happened.
  ULONG reserve = 64 * 1024;  // stack left for the handler once an overflow is raised
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, &ReportStackOverflow);
  WriteResult(RunCheckHere(check, context));
  return 0;
}

bool RunSelf(const std::string& self, const std::vector<std::string>& arguments,
             double timeoutSeconds, unsigned long& exitCode, std::string& error) {
  std::wstring line = CommandLine(self, arguments);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The plug-in may print: its output goes nowhere, and results travel through the file.
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  const BOOL startedOk = CreateProcessW(Wide(self).c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!startedOk) {
    error = "cannot start " + self + " (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // In a job of its own, so that a child killed for taking too long takes whatever it
  // started with it. Where jobs cannot nest, the child runs without one.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (!AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  const DWORD waitMs = static_cast<DWORD>(timeoutSeconds * 1000.0);
  const bool finished = WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0;
  if (!finished) {
    if (job != nullptr) TerminateJobObject(job, 1);
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    error = "no answer";
  }
  if (job != nullptr) CloseHandle(job);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  exitCode = code;
  CloseHandle(process.hProcess);
  return finished;
}

CheckResult RunCheckInChild(const Check& check, const CheckContext& context, double timeoutSeconds) {
  // Deleted when the last handle closes, this one or the child's mapping: so a validator
  // killed at any moment leaves no result file behind. A name taken already (a file of an
  // earlier process of the same number) is passed over.
  std::wstring resultPath;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    resultPath = TemporaryPath(L".result");
    file = CreateFileW(resultPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE)
    return CheckResult{Status::Error, "the validator cannot create its result file " + Utf8(resultPath) + " (" +
                                          SystemErrorText(GetLastError()) + ")", "", {}, {}, 0};
  LARGE_INTEGER size;
  size.QuadPart = sizeof(ProgressRecord);
  SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
  SetEndOfFile(file);

  const auto start = std::chrono::steady_clock::now();
  unsigned long exitCode = 0;
  std::string error;
  char timeoutText[32];
  std::snprintf(timeoutText, sizeof timeoutText, "%.17g", timeoutSeconds);
  std::vector<std::string> arguments = {"--run-check", check.name, "--result", Utf8(resultPath), "--seed",
                                        std::to_string(context.seed), "--timeout", timeoutText, context.plugin};
  const bool finished = RunSelf(context.self, arguments, timeoutSeconds, exitCode, error);
  const double ms = MillisecondsSince(start);

  ProgressRecord record{};
  LARGE_INTEGER origin{};
  DWORD got = 0;
  if (!SetFilePointerEx(file, origin, nullptr, FILE_BEGIN) || !ReadFile(file, &record, sizeof record, &got, nullptr) ||
      got != sizeof record)
    record = ProgressRecord{};
  CloseHandle(file);

  if (std::optional<CheckResult> result = FinishedResult(record)) {
    if (result->ms == 0) result->ms = ms;  // written by a handler that had no clock to read
    ApplyBeyondContract(record, *result);
    return *result;
  }
  CheckResult result;
  result.ms = ms;
  if (record.inEntry) {
    result.entryPoint = std::string(record.entryName, strnlen(record.entryName, sizeof record.entryName));
    if (record.entryHasBar) result.bar = record.entryBar;
  }
  const std::string where = WhereText(record);
  if (!finished && error == "no answer") {
    char text[64];
    std::snprintf(text, sizeof text, "no answer within %g s", timeoutSeconds);
    result.status = Status::Timeout;
    result.reason = std::string(text) + (where.empty() ? "" : " " + where);
  } else if (!finished) {
    result.status = Status::Error;
    result.reason = "the validator failed: " + error;
  } else if (exitCode == 5) {  // the child's own code for a fault of the validator
    result.status = Status::Error;
    result.reason = "the validator failed: its process for the check could not use its result file";
  } else {
    result.status = Status::Crashed;
    result.reason = EndedText(exitCode) + (where.empty() ? "" : " " + where);
  }
  ApplyBeyondContract(record, result);
  return result;
}
