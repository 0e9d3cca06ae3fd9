// A loaded plug-in module of this interface, as a host finds it: the four exported routines
// and the exported callback record, looked up by name.
#pragma once

#include <cstdint>
#include <string>

#include "host/stack_probe.h"
#include "plugin/call_convention.h"

struct PluginModule {
  using VoidFn = void(VRM_STDCALL*)();
  using CalculateFn = void(VRM_STDCALL*)(int32_t);
  using ReplaceStrFn = void(VRM_STDCALL*)(char**, const char*);

  void* handle = nullptr;
  VoidFn Init = nullptr;
  CalculateFn Calculate = nullptr;
  VoidFn OnParamsChange = nullptr;  // optional: null when the module does not export it
  ReplaceStrFn ReplaceStr = nullptr;  // optional, as OnParamsChange
  // The 580-byte record: a 32-bit size, then 72 slots of Routine and Context.
  uint32_t* Record = nullptr;
  // What the module entry handed back at the load (process attach): LoadLibrary is called
  // through the stack probe, so the machine state it left is measured and put back before the
  // host runs on. All zero where nothing was measured (a module linked in, Linux).
  ProbeCall attach{};
};

// What the module's entry did at the unload (process detach), seen around FreeLibrary: the
// machine state it handed back, and the first fault raised meanwhile, which the loader
// swallows (a vectored handler sees it first).
struct UnloadReport {
  bool measured = false;
  ProbeCall detach{};
  uint32_t faultCode = 0;  // 0: none
  std::string faultAt;     // "plugin.dll+0x1a2b"
};

// Why a load failed, for a caller that names the rule a failure breaks.
enum class LoadFailure {
  None,
  NoFile,          // no file at the path, or a folder
  NotADll,         // a program, or a file Windows does not take as a module at all
  Imports,         // a DLL it imports, or a routine of one, is missing
  EntryFailed,     // the module entry returned FALSE at process attach
  EntryFaulted,    // the module entry faulted at process attach (the loader caught it)
  MissingExports,  // loaded, but without the exports of this interface
  Other,           // Windows refused it for another reason
};

// Loads the module at `path` (UTF-8) and finds its exports: Init, Calculate and IntrfProcsRec
// must be there, OnParamsChange and ReplaceStr may. On failure returns false with a message
// naming the file and what is missing (in `failure`, where given, its kind), and leaves
// nothing loaded.
bool LoadPluginModule(const std::string& path, PluginModule& module, std::string& error,
                      LoadFailure* failure = nullptr);

// Unloads the module; a later load starts from fresh module data. With `report`, says what
// the module entry did meanwhile.
void UnloadPluginModule(PluginModule& module, UnloadReport* report = nullptr);

// The full path of the loaded module's file, in UTF-8.
std::string PluginModulePath(const PluginModule& module);
