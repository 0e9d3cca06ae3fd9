// The Windows entry of the module. The C runtime's own DllMainCRTStartup has initialised the
// runtime before it calls this, and calls it again at process detach before tearing down.
#include <windows.h>

#include "plugin/module_attach.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return OnModuleNotification(reason);
}
