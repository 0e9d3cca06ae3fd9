// The native 32-bit Linux build of the module, for the sanitizer and fuzz runs: Linux sends
// no attach notifications, so a constructor stands in for process attach. It runs when the
// shared object is loaded, after the C++ runtime is up, as the Windows entry does.
#include "plugin/module_attach.h"

__attribute__((constructor)) static void AttachOnLoad() {
  OnModuleNotification(ModuleProcessAttach);
}
