#include "tools/validate/run_check.h"

#include <windows.h>

#include <algorithm>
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
#include "tools/validate/worker_state.h"

namespace {

// How much longer than --timeout a check may run while the plug-in's entry points keep
// returning: a slow plug-in's checks finish, an endless one's are ended.
constexpr double SlowCheckFactor = 8;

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

namespace {

// Starts this program again with `arguments`, suspended until it is in a job of its own, its
// standard handles going nowhere (the plug-in may print: results travel through shared memory).
// Detached from any console: a console would make Windows start a console host beside every
// such process (under Wine, conhost.exe), which costs more than the process itself.
bool StartSelf(const std::string& self, const std::vector<std::string>& arguments, HANDLE& process, HANDLE& job,
               std::string& error) {
  std::wstring line = CommandLine(self, arguments);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION info{};
  std::vector<wchar_t> mutableLine(line.begin(), line.end());
  mutableLine.push_back(L'\0');
  const BOOL startedOk = CreateProcessW(Wide(self).c_str(), mutableLine.data(), nullptr, nullptr, TRUE,
                                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
  const DWORD startError = GetLastError();
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!startedOk) {
    error = "cannot start " + self + " (" + SystemErrorText(startError) + ")";
    return false;
  }
  // In a job of its own, so that a process ended for taking too long takes whatever it
  // started with it. Where jobs cannot nest, the process runs without one.
  job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (!AssignProcessToJobObject(job, info.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process = info.hProcess;
  return true;
}

// Ends a started process and whatever it started, and closes both handles.
void EndStarted(HANDLE& process, HANDLE& job) {
  if (job != nullptr) TerminateJobObject(job, 1);
  if (process != nullptr) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  if (job != nullptr) CloseHandle(job);
  process = job = nullptr;
}

DWORD Milliseconds(double seconds) { return static_cast<DWORD>(seconds * 1000.0); }

template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  const size_t length = from.size() < N - 1 ? from.size() : N - 1;
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

}  // namespace

ChildEnd RunSelf(const std::string& self, const std::vector<std::string>& arguments,
                 double timeoutSeconds, unsigned long& exitCode, std::string& error) {
  HANDLE process = nullptr, job = nullptr;
  if (!StartSelf(self, arguments, process, job, error)) return ChildEnd::NotStarted;
  if (WaitForSingleObject(process, Milliseconds(timeoutSeconds)) != WAIT_OBJECT_0) {
    EndStarted(process, job);
    error = "no answer";
    return ChildEnd::Hung;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  exitCode = code;
  CloseHandle(process);
  if (job != nullptr) CloseHandle(job);
  return ChildEnd::Answered;
}

int RunChecksAsWorker(const CheckContext& context, const std::string& handles,
                      const Check* (*find)(const std::string& name)) {
  // "mapping,go,done": handle values this process inherited from the validator.
  unsigned long values[3] = {};
  const char* at = handles.c_str();
  for (unsigned long& value : values) {
    char* end = nullptr;
    value = std::strtoul(at, &end, 10);
    if (end == at || (*end != ',' && *end != '\0')) {
      std::fprintf(stderr, "validate: --worker %s: three handle numbers, comma-separated\n", handles.c_str());
      return ExitValue(ExitCode::ValidatorFault);
    }
    at = *end == ',' ? end + 1 : end;
  }
  HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(values[0]));
  HANDLE go = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(values[1]));
  HANDLE done = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(values[2]));
  auto* view = static_cast<ProgressRecord*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord)));
  if (view == nullptr) return ExitValue(ExitCode::ValidatorFault);
  // Processes that a check starts (the replays in processes of their own) get none of them.
  for (HANDLE handle : {mapping, go, done}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  UseProgressView(view);
  // In a check's process only: there the shared record tells the validator what happened.
  ULONG reserve = 64 * 1024;  // stack left for the handler once an overflow is raised
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, &ReportStackOverflow);
  InstallCrashReporting();
  for (;;) {
    if (WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return ExitValue(ExitCode::ValidatorFault);
    const std::string name(view->request, strnlen(view->request, sizeof view->request));
    if (name.empty()) return ExitValue(ExitCode::Ok);
    const Check* check = find(name);
    const WorkerState before = TakeWorkerState();
    CheckResult result = check != nullptr ? RunCheckHere(*check, context)
                                          : CheckResult{Status::Error, "the validator failed: no check named " + name,
                                                        "", {}, {}, 0};
    // The result first: should taking the state hang on a lock that a thread the check held
    // keeps, the validator still finds the check's own result.
    WriteResult(result);
    const std::string changes = WorkerStateChanges(before, TakeWorkerState());
    CopyText(view->stateChanged, changes);
    SetEvent(done);
    // Whatever the check left behind (a module still mapped, a thread of the plug-in) gets no
    // chance to run on: no detach handler, no exit routine.
    if (!changes.empty()) TerminateProcess(GetCurrentProcess(), ExitValue(ExitCode::Ok));
  }
}

struct CheckRunner::Worker {
  HANDLE process = nullptr, job = nullptr, mapping = nullptr, go = nullptr, done = nullptr;
  ProgressRecord* view = nullptr;
  int checksRun = 0;
};

CheckRunner::CheckRunner(const CheckContext& context) : context_(context) {}

CheckRunner::~CheckRunner() { Retire(true); }

bool CheckRunner::Start(std::string& error) {
  auto worker = new Worker;
  worker_ = worker;
  // Shared memory of no file, handed down by handle: nothing is left on disk whatever ends the
  // run, and no other process can open it by name.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  worker->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(ProgressRecord), nullptr);
  if (worker->mapping != nullptr)
    worker->view = static_cast<ProgressRecord*>(MapViewOfFile(worker->mapping, FILE_MAP_WRITE, 0, 0, sizeof(ProgressRecord)));
  worker->go = CreateEventW(&inherit, FALSE, FALSE, nullptr);
  worker->done = CreateEventW(&inherit, FALSE, FALSE, nullptr);
  if (worker->view == nullptr || worker->go == nullptr || worker->done == nullptr) {
    error = "the validator cannot make the memory and events it shares with a check's process (" +
            SystemErrorText(GetLastError()) + ")";
    Retire(true);
    return false;
  }
  char handles[64], timeout[32];
  std::snprintf(handles, sizeof handles, "%lu,%lu,%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(worker->mapping)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(worker->go)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(worker->done)));
  std::snprintf(timeout, sizeof timeout, "%.17g", context_.timeout);
  const std::vector<std::string> arguments = {"--worker", handles, "--seed", std::to_string(context_.seed), "--timeout",
                                              timeout, "--", context_.plugin};
  if (!StartSelf(context_.self, arguments, worker->process, worker->job, error)) {
    Retire(true);
    return false;
  }
  ++started_;
  return true;
}

void CheckRunner::Retire(bool kill) {
  if (worker_ == nullptr) return;
  Worker& worker = *worker_;
  if (worker.process != nullptr && !kill && worker.view != nullptr && worker.go != nullptr) {
    // Asked to end; ended regardless if it does not within moments.
    worker.view->request[0] = '\0';
    SetEvent(worker.go);
    WaitForSingleObject(worker.process, 2000);
  }
  EndStarted(worker.process, worker.job);
  if (worker.view != nullptr) UnmapViewOfFile(worker.view);
  for (HANDLE handle : {worker.mapping, worker.go, worker.done})
    if (handle != nullptr) CloseHandle(handle);
  delete worker_;
  worker_ = nullptr;
}

CheckResult CheckRunner::RunOnce(const Check& check, double timeoutSeconds, ChildEnd& end) {
  Worker& worker = *worker_;
  *worker.view = ProgressRecord{};
  CopyText(worker.view->request, check.name);
  const auto start = std::chrono::steady_clock::now();
  SetEvent(worker.go);
  const HANDLE waits[2] = {worker.done, worker.process};
  // Hung is an entry point that has not returned for the time limit: a plug-in whose entry
  // points keep returning breaks no rule however slow it is, so its check runs on, up to
  // SlowCheckFactor times the limit in all. Looked at every quarter of the limit (a second at
  // most), so a hang is reported within 1.25 times the limit of the last return.
  const double slice = std::min(1.0, timeoutSeconds / 4);
  auto lastReturn = start;
  uint32_t returned = worker.view->entriesDone;
  bool slowOnly = false;
  DWORD woke;
  for (;;) {
    woke = WaitForMultipleObjects(2, waits, FALSE, Milliseconds(slice));
    if (woke != WAIT_TIMEOUT) break;
    const auto now = std::chrono::steady_clock::now();
    if (worker.view->entriesDone != returned) {
      returned = worker.view->entriesDone;
      lastReturn = now;
    }
    const double quiet = std::chrono::duration<double>(now - lastReturn).count();
    const double all = std::chrono::duration<double>(now - start).count();
    if (quiet >= timeoutSeconds) break;
    if (all >= timeoutSeconds * SlowCheckFactor) {
      slowOnly = true;
      break;
    }
  }
  const double ms = MillisecondsSince(start);
  DWORD exitCode = 0;
  if (woke == WAIT_OBJECT_0) {
    end = ChildEnd::Answered;
    ++worker.checksRun;
  } else if (woke == WAIT_OBJECT_0 + 1) {
    GetExitCodeProcess(worker.process, &exitCode);
    end = ChildEnd::Died;
  } else {
    end = ChildEnd::Hung;
    // Ended before its record is read: nothing writes to it any more.
    EndStarted(worker.process, worker.job);
  }
  const ProgressRecord record = *worker.view;
  if (end == ChildEnd::Answered && record.stateChanged[0] != '\0') end = ChildEnd::AnsweredAndLeft;
  // The request is still there: the worker ended, or hung, before it took the check, so nothing
  // of the plug-in's ran; the validator's own fault (whatever the exit code: the plug-in may end
  // the process with any, the validator's own 5 included).
  const bool neverTaken = (end == ChildEnd::Died || end == ChildEnd::Hung) && record.request[0] != '\0';
  if (neverTaken) end = ChildEnd::ValidatorFault;
  if (end != ChildEnd::Answered) Retire(true);

  if (std::optional<CheckResult> result = FinishedResult(record)) {
    if (result->ms == 0) result->ms = ms;  // written by a handler that had no clock to read
    // A result written by the crash handlers before the process ended is a crash all the
    // same; one written by a check that ended its process after it (the speed check's
    // watchdog) is an answer.
    if (end == ChildEnd::Died && result->status != Status::Crashed) end = ChildEnd::AnsweredAndLeft;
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
  switch (end) {
    case ChildEnd::Hung: {
      char text[160];
      if (slowOnly)
        std::snprintf(text, sizeof text, "no answer within %g s (%g times --timeout), %s",
                      timeoutSeconds * SlowCheckFactor, SlowCheckFactor, KeptReturning);
      else
        std::snprintf(text, sizeof text, "no answer within %g s", timeoutSeconds);
      result.status = Status::Timeout;
      result.reason = std::string(text) + (where.empty() ? "" : " " + where);
      break;
    }
    case ChildEnd::ValidatorFault:
      result.status = Status::Error;
      result.reason = "the validator failed: its process for the check " +
                      (woke == WAIT_OBJECT_0 + 1 ? "ended (exit code " + std::to_string(exitCode) + ")"
                                                 : std::string("gave no sign of life")) +
                      " before it took the check";
      break;
    case ChildEnd::Died:
      result.status = Status::Crashed;
      result.reason = EndedText(exitCode) + (where.empty() ? "" : " " + where);
      break;
    case ChildEnd::Answered:
    case ChildEnd::AnsweredAndLeft:
    case ChildEnd::NotStarted:
      result.status = Status::Error;
      result.reason = "the validator failed: its process for the check answered without a result";
      break;
  }
  ApplyBeyondContract(record, result);
  return result;
}

CheckResult CheckRunner::Run(const Check& check, double timeoutSeconds) {
  for (int attempt = 0;; ++attempt) {
    std::string error;
    if (worker_ == nullptr && !Start(error))
      return CheckResult{Status::Error, "the validator failed: " + error, "", {}, {}, 0};
    const bool reused = worker_->checksRun > 0;
    ChildEnd end = ChildEnd::Answered;
    CheckResult result = RunOnce(check, timeoutSeconds, end);
    // A crash after other checks in the same process may be theirs (a heap they broke, a
    // thread they left): the check runs again alone, and that result counts.
    if (end == ChildEnd::Died && reused && attempt == 0) continue;
    return result;
  }
}
