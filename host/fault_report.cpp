/*
 * Turns an exception code and a code address into short text. ExceptionText looks the code up in a
 * fixed list; ModuleAddressText asks Windows which loaded module holds the address and gives the
 * offset inside it, falling back to the bare address. Neither keeps state, and both format into a
 * stack buffer that is copied into the returned string.
 */
#include "host/fault_report.h"

#include <cstdio>

#include <windows.h>

std::string ExceptionText(uint32_t code) {
  // Stays null for a code outside the list, which selects the second format below.
  const char* name = nullptr;
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: name = "access violation"; break;
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: name = "array bounds exceeded"; break;
    case EXCEPTION_BREAKPOINT: name = "breakpoint"; break;
    case EXCEPTION_DATATYPE_MISALIGNMENT: name = "datatype misalignment"; break;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: name = "floating-point division by zero"; break;
    case EXCEPTION_FLT_INVALID_OPERATION: name = "invalid floating-point operation"; break;
    case EXCEPTION_FLT_OVERFLOW: name = "floating-point overflow"; break;
    case EXCEPTION_FLT_STACK_CHECK: name = "floating-point stack check"; break;
    case EXCEPTION_GUARD_PAGE: name = "guard page violation"; break;
    case EXCEPTION_ILLEGAL_INSTRUCTION: name = "illegal instruction"; break;
    case EXCEPTION_IN_PAGE_ERROR: name = "in-page error"; break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO: name = "integer division by zero"; break;
    case EXCEPTION_INT_OVERFLOW: name = "integer overflow"; break;
    case EXCEPTION_PRIV_INSTRUCTION: name = "privileged instruction"; break;
    case EXCEPTION_STACK_OVERFLOW: name = "stack overflow"; break;
    case 0xC0000409: name = "stack buffer overrun"; break;  // __fastfail
    case 0xC0000374: name = "heap corruption"; break;
    case 0xE06D7363: name = "C++ exception"; break;          // thrown by MSVC-built code
    case 0x20474343: name = "C++ exception"; break;          // thrown by GCC-built code
    default: break;
  }
  // The longest name has 32 characters and the code with its brackets adds 13, so 46 bytes with
  // the terminator fit.
  char text[64];
  if (name != nullptr)
    std::snprintf(text, sizeof text, "%s (0x%08lX)", name, static_cast<unsigned long>(code));
  else
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::string ModuleAddressText(const void* address) {
  char text[MAX_PATH + 32];
  HMODULE module = nullptr;
  // A null address (a call through an empty pointer) lies in no module, whatever Windows
  // answers for it.
  if (reinterpret_cast<uintptr_t>(address) < 0x10000) {
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    return text;
  }
  // UNCHANGED_REFCOUNT: only asks which module holds the address, loads nothing.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      module != nullptr) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // Ends up just after the last separator, so that only the file name is reported and not the
    // folder it was loaded from.
    const wchar_t* base = path;
    for (DWORD i = 0; i < length; ++i)
      if (path[i] == L'\\' || path[i] == L'/') base = path + i + 1;
    // One UTF-16 unit takes at most three bytes in UTF-8.
    char name[MAX_PATH * 3] = {};
    // The length -1 converts the terminator too, so the name comes back terminated; 0 means the
    // conversion failed.
    if (WideCharToMultiByte(CP_UTF8, 0, base, -1, name, sizeof name, nullptr, nullptr) == 0)
      std::snprintf(name, sizeof name, "module");
    // A module handle is the module's load address: 0x10001a2b in a module loaded at 0x10000000
    // gives 0x1a2b.
    const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
    std::snprintf(text, sizeof text, "%s+0x%lx", name, static_cast<unsigned long>(rva));
  } else {
    std::snprintf(text, sizeof text, "0x%08lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  }
  return text;
}
