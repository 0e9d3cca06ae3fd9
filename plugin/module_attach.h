// What the module does when Windows notifies it of loading, unloading and thread changes.
#pragma once

#include <cstdint>

// The notification reasons, with the values Windows gives them.
enum ModuleNotification : uint32_t {
  ModuleProcessDetach = 0,
  ModuleProcessAttach = 1,
  ModuleThreadAttach = 2,
  ModuleThreadDetach = 3,
};

// Resets IntrfProcsRec on process attach; does nothing for any other reason. Always returns 1
// (success): the module never refuses to load. Runs under the loader lock, so it only clears
// memory and stores a number.
int32_t OnModuleNotification(uint32_t reason);
