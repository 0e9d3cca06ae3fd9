// A loaded plug-in module of this interface, as a host finds it: the four exported routines
// and the exported callback record, looked up by name.
#pragma once

#include <cstdint>
#include <string>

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
};

// Loads the module at `path` (UTF-8) and finds its exports: Init, Calculate and IntrfProcsRec
// must be there, OnParamsChange and ReplaceStr may. On failure returns false with a message
// naming the file and what is missing, and leaves nothing loaded.
bool LoadPluginModule(const std::string& path, PluginModule& module, std::string& error);

// Unloads the module; a later load starts from fresh module data.
void UnloadPluginModule(PluginModule& module);

// The full path of the loaded module's file, in UTF-8.
std::string PluginModulePath(const PluginModule& module);
