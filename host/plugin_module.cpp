#include "host/plugin_module.h"

#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "host/fault_report.h"
#include "host/wide_text.h"
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

#if defined(_WIN32)
// Whether the file's PE header marks it a program rather than a DLL. Windows maps a program
// as a module as well, but without relocating it or running its start-up, so every call into
// it faults; a host loads only DLLs. A header it cannot read is left to Windows to judge.
bool IsProgramFile(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char header[4096] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, header, sizeof header, &got, nullptr) != 0;
  CloseHandle(file);
  if (!read || got < 64 || header[0] != 'M' || header[1] != 'Z') return false;
  const uint32_t pe = header[60] | header[61] << 8 | header[62] << 16 | static_cast<uint32_t>(header[63]) << 24;
  if (pe > got - 24 || header[pe] != 'P' || header[pe + 1] != 'E' || header[pe + 2] != 0 || header[pe + 3] != 0)
    return false;
  const unsigned characteristics = header[pe + 22] | header[pe + 23] << 8;  // IMAGE_FILE_HEADER
  return (characteristics & IMAGE_FILE_DLL) == 0;
}

// Paths are UTF-8 on this side and reach Windows as UTF-16, so any name loads.
bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
// The first fault raised while a module loads: the loader catches a fault of the module's
// entry and fails the load with an error code that names no fault (an access violation becomes
// "invalid access to memory location"), so a vectored handler notes the fault itself.
struct AttachFault {
  uint32_t code = 0;
  std::string at;
};
AttachFault* attaching = nullptr;

LONG CALLBACK NoteAttachFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  if (attaching != nullptr && attaching->code == 0 && (exception.ExceptionCode & 0xC0000000u) == 0xC0000000u) {
    attaching->code = exception.ExceptionCode;
    attaching->at = ModuleAddressText(exception.ExceptionAddress);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// LoadLibraryW through the probe: the module entry runs inside it, at process attach.
void* OpenModule(const std::string& path, std::string& why, ProbeCall& attach, LoadFailure& failure) {
  const std::wstring wide = Wide(path);
  const std::vector<uint32_t> items = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wide.c_str()))};
  attach = ProbeCall{};
  attach.routine = reinterpret_cast<const void*>(&LoadLibraryW);
  attach.items = items.data();
  attach.count = 1;
  AttachFault fault;
  attaching = &fault;
  void* watch = AddVectoredExceptionHandler(1, &NoteAttachFault);
  CallProbed(&attach);
  const DWORD code = GetLastError();
  if (watch != nullptr) RemoveVectoredExceptionHandler(watch);
  attaching = nullptr;
  attach.items = nullptr;
  if (attach.result != 0) return reinterpret_cast<void*>(static_cast<uintptr_t>(attach.result));
  // A fault that the module's own handlers caught is no reason for the failure; one noted in
  // a load that then failed for another reason than its entry's is none either.
  if (fault.code != 0 && code != ERROR_MOD_NOT_FOUND && code != ERROR_PROC_NOT_FOUND && code != ERROR_BAD_EXE_FORMAT &&
      code != ERROR_DLL_INIT_FAILED) {
    failure = LoadFailure::EntryFaulted;
    why = "its module entry faulted at process attach: " + ExceptionText(fault.code) + " at " + fault.at +
          "; the loader caught it and refused the module (Windows error " + std::to_string(code) + ")";
    return nullptr;
  }
  switch (code) {
    case ERROR_DLL_INIT_FAILED:
      failure = LoadFailure::EntryFailed;
      why = "its initialisation failed: DllMain returned FALSE on load";
      break;
    case ERROR_BAD_EXE_FORMAT:
      failure = LoadFailure::NotADll;
      why = "not a 32-bit Windows module";
      break;
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
      failure = LoadFailure::Imports;
      why = "a DLL it imports, or a routine of one, is missing";
      break;
    default:
      failure = LoadFailure::Other;
      why = "Windows could not load it";
  }
  why += ", Windows error " + std::to_string(code);
  return nullptr;
}
void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
// The first fault raised while a module unloads: the loader swallows a fault of the module's
// detach handler, so a vectored handler, which sees every exception first, notes it and lets
// the search go on as if it were not there.
UnloadReport* unloading = nullptr;

LONG CALLBACK NoteUnloadFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& exception = *pointers->ExceptionRecord;
  // Errors only (0xC...): informational exceptions such as debug output are no fault.
  if (unloading != nullptr && unloading->faultCode == 0 && (exception.ExceptionCode & 0xC0000000u) == 0xC0000000u) {
    unloading->faultCode = exception.ExceptionCode;
    unloading->faultAt = ModuleAddressText(exception.ExceptionAddress);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// FreeLibrary through the probe, under the vectored handler: the module entry runs inside it,
// at process detach.
void CloseModule(void* handle, UnloadReport* report) {
  UnloadReport local;
  UnloadReport& noted = report != nullptr ? *report : local;
  noted = UnloadReport{};
  const uint32_t items[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle))};
  noted.detach.routine = reinterpret_cast<const void*>(&FreeLibrary);
  noted.detach.items = items;
  noted.detach.count = 1;
  unloading = &noted;
  void* watch = AddVectoredExceptionHandler(1, &NoteUnloadFault);
  CallProbed(&noted.detach);
  if (watch != nullptr) RemoveVectoredExceptionHandler(watch);
  unloading = nullptr;
  noted.detach.items = nullptr;
  noted.measured = true;
}
#else
bool FileExists(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}
void* OpenModule(const std::string& path, std::string& why) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) why = dlerror();
  return handle;
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseModule(void* handle, UnloadReport*) { dlclose(handle); }
#endif

}  // namespace

bool LoadPluginModule(const std::string& path, PluginModule& module, std::string& error, LoadFailure* failure) {
  module = PluginModule{};
  LoadFailure local = LoadFailure::None;
  LoadFailure& kind = failure != nullptr ? *failure : local;
  kind = LoadFailure::None;
#if defined(_WIN32)
  if (IsProgramFile(path)) {
    kind = LoadFailure::NotADll;
    error = path + ": cannot load the plug-in module (not a DLL but a program: the PE header's DLL flag is clear, "
                   "and a host loads only DLLs)";
    return false;
  }
#endif
  if (!FileExists(path)) {
    kind = LoadFailure::NoFile;
    error = path + ": no such plug-in file";
    return false;
  }
  std::string why;
#if defined(_WIN32)
  ProbeCall attach;
  void* handle = OpenModule(path, why, attach, kind);
#else
  void* handle = OpenModule(path, why);
  if (handle == nullptr) kind = LoadFailure::Other;
#endif
  if (handle == nullptr) {
    error = path + ": cannot load the plug-in module (" + why + ")";
    return false;
  }
  std::string missing;
  auto find = [&](const char* name) {
    void* address = FindExport(handle, name);
    if (address == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    return address;
  };
  module.handle = handle;
#if defined(_WIN32)
  module.attach = attach;
#endif
  module.Init = reinterpret_cast<PluginModule::VoidFn>(find("Init"));
  module.Calculate = reinterpret_cast<PluginModule::CalculateFn>(find("Calculate"));
  // A plug-in may leave these two out; a host then never calls them.
  module.OnParamsChange = reinterpret_cast<PluginModule::VoidFn>(FindExport(handle, "OnParamsChange"));
  module.ReplaceStr = reinterpret_cast<PluginModule::ReplaceStrFn>(FindExport(handle, "ReplaceStr"));
  module.Record = static_cast<uint32_t*>(find("IntrfProcsRec"));
  if (!missing.empty()) {
    kind = LoadFailure::MissingExports;
    error = path + ": not a plug-in of this interface, missing export(s): " + missing;
    CloseModule(handle, nullptr);
    module = PluginModule{};
    return false;
  }
  return true;
}

void UnloadPluginModule(PluginModule& module, UnloadReport* report) {
  if (module.handle != nullptr) CloseModule(module.handle, report);
  module = PluginModule{};
}

std::string PluginModulePath(const PluginModule& module) {
#if defined(_WIN32)
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module.handle), path.data(), 32768);
  return Utf8(std::wstring(path.data(), length));
#else
  link_map* map = nullptr;
  if (dlinfo(module.handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "";
  return map->l_name;
#endif
}
