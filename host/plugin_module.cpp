#include "host/plugin_module.h"

#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "host/wide_text.h"
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

#if defined(_WIN32)
// Paths may hold any character: they travel as UTF-8 and reach Windows as UTF-16.
FILE* OpenFile(const std::string& path) { return _wfopen(Wide(path).c_str(), L"rb"); }
void* OpenModule(const std::string& path, std::string& why) {
  HMODULE handle = LoadLibraryW(Wide(path).c_str());
  if (handle == nullptr)
    why = "not a loadable 32-bit Windows module, Windows error " + std::to_string(GetLastError());
  return handle;
}
void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
FILE* OpenFile(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
void* OpenModule(const std::string& path, std::string& why) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) why = dlerror();
  return handle;
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseModule(void* handle) { dlclose(handle); }
#endif

}  // namespace

bool LoadPluginModule(const std::string& path, PluginModule& module, std::string& error) {
  module = PluginModule{};
  if (FILE* file = OpenFile(path)) {
    std::fclose(file);
  } else {
    error = path + ": no such plug-in file";
    return false;
  }
  std::string why;
  void* handle = OpenModule(path, why);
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
  module.Init = reinterpret_cast<PluginModule::VoidFn>(find("Init"));
  module.Calculate = reinterpret_cast<PluginModule::CalculateFn>(find("Calculate"));
  module.OnParamsChange = reinterpret_cast<PluginModule::VoidFn>(find("OnParamsChange"));
  module.ReplaceStr = reinterpret_cast<PluginModule::ReplaceStrFn>(find("ReplaceStr"));
  module.Record = static_cast<uint32_t*>(find("IntrfProcsRec"));
  if (!missing.empty()) {
    error = path + ": not a plug-in of this interface, missing export(s): " + missing;
    CloseModule(handle);
    module = PluginModule{};
    return false;
  }
  return true;
}

void UnloadPluginModule(PluginModule& module) {
  if (module.handle != nullptr) CloseModule(module.handle);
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
