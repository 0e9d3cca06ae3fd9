/*
 * Turns an exception record and the progress record into one check result, trying the most
 * specific explanation first. The result starts as a crash in the noted entry point, and a
 * recognised breach changes it to a failure and returns early: code run after its module's unload,
 * then misuse of lent memory, then a call through the emptied slot. What none of these claims
 * stays a crash with the general text. The setters leave their values in file-level state that is
 * read only when a fault is described, so they must be called before the code that may fault.
 */
#include "tools/validate/crash_context.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/fault_report.h"
#include "tools/validate/process_state.h"

namespace {

// Borrowed, not owned: a lender must outlive its registration, or be replaced by null first.
const GuardedNameLender* guardedNames = nullptr;
const GuardedNameLender* guardedTexts = nullptr;
int emptiedSlot = -1;

// An address in no module, null included, makes the lookup fail and gives false. The
// unchanged-refcount flag keeps the lookup from adding a reference to the module.
bool InThisProgram(const void* address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) &&
         module == GetModuleHandleW(nullptr);
}

}  // namespace

void SetGuardedNames(const GuardedNameLender* lender) { guardedNames = lender; }
void SetGuardedTexts(const GuardedNameLender* lender) { guardedTexts = lender; }

void SetEmptiedSlot(int slot) { emptiedSlot = slot; }

CheckResult DescribeFault(const EXCEPTION_RECORD& exception, const ProgressRecord& record) {
  CheckResult result;
  result.status = Status::Crashed;
  if (record.inEntry) {
    // The length is bounded because the name may fill its array with no terminating zero.
    result.entryPoint = std::string(record.entryName, strnlen(record.entryName, sizeof record.entryName));
    if (record.entryHasBar) result.bar = record.entryBar;
  }
  const std::string where = WhereText(record);
  const auto code = static_cast<uint32_t>(exception.ExceptionCode);
  const void* at = exception.ExceptionAddress;
  // Code of a module that was unloaded: a thread of its own, or a handler it left, ran on
  // after FreeLibrary. The unload is at fault, whichever check or entry point came after it.
  if (const ModuleRange* freed = UnloadedModuleAt(reinterpret_cast<uintptr_t>(at))) {
    // Starting afresh drops the entry point and bar filled in above, which only happened to be
    // running at the time.
    result = CheckResult{};
    result.status = Status::Failed;
    result.rules = "process.after_unload";
    result.entryPoint = "module entry";
    char span[64];
    std::snprintf(span, sizeof span, "0x%08lX-0x%08lX", static_cast<unsigned long>(freed->low),
                  static_cast<unsigned long>(freed->high));
    result.reason = "code of " + freed->name + " ran after its unload, on thread " + std::to_string(GetCurrentThreadId()) +
                    ": " + ExceptionText(code) + " at " + ModuleAddressText(at) + ", where the module was loaded (" + span +
                    ") until FreeLibrary; a thread it started, or a handler it installed, outlived it";
    return result;
  }
  std::string what = ExceptionText(code) + " at " + ModuleAddressText(at);
  // A C++ exception is raised by the runtime's throw: where it was raised says little, what
  // matters is that nothing in the plug-in caught it before it left the entry point.
  if (code == 0xE06D7363u || code == 0x20474343u)
    what = "a C++ exception (" + ExceptionText(code).substr(ExceptionText(code).find("0x")) +
           " left the plug-in, uncaught, raised at " + ModuleAddressText(at);
  // For an access violation Windows passes two parameters: the kind of access (0 read, 1 write, 8
  // execute) and the address touched.
  if (code == EXCEPTION_ACCESS_VIOLATION && exception.NumberParameters >= 2) {
    const auto* touched = reinterpret_cast<const void*>(exception.ExceptionInformation[1]);
    const bool write = exception.ExceptionInformation[0] == 1;
    for (const GuardedNameLender* lender : {guardedNames, guardedTexts}) {
      if (lender == nullptr) continue;
      const std::string noun = std::string("the ") + lender->noun + " ";
      const std::string lent = lender->Lent(touched), expired = lender->Expired(touched);
      // Tested before expiry, and for writes only: reading a text still lent is allowed, so such a
      // fault goes on to the later explanations.
      if (write && !lent.empty()) {
        result.status = Status::Failed;
        result.reason = "wrote into " + noun + lent + ", which the plug-in may only read, at " + ModuleAddressText(at) +
                        " " + where;
        return result;
      }
      if (expired.empty()) continue;
      result.status = Status::Failed;
      // If the faulting instruction is the validator's own, a host routine was following a pointer
      // it had been given, so the text blames the passing of it.
      result.reason = InThisProgram(at)
                          ? "passed " + noun + expired + " to a host routine after it expired " + lender->expiry + ", " + where
                          : (write ? "wrote into " : "read ") + noun + expired + " after it expired " + lender->expiry +
                                ", at " + ModuleAddressText(at) + " " + where;
      return result;
    }
    // With slot 3 emptied, a jump to address 0 is reported as slot 3; with -1 it stays a plain
    // crash.
    if (at == nullptr && emptiedSlot >= 0) {  // execution at a null routine, of the slot emptied
      result.status = Status::Failed;
      result.rules = "record.presence";
      if (emptiedSlot >= 0) result.slot = emptiedSlot;
      result.reason = "called through an empty Routine (address " + ModuleAddressText(at) + ") " + where;
      return result;
    }
  }
  result.reason = what + (where.empty() ? "" : " " + where);
  return result;
}
