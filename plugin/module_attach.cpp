/*
 * Clears every callback slot and stamps the record's size, 580, when the process attaches.
 */
#include "plugin/module_attach.h"

#include <cstring>

#include "plugin/host_record.h"

int32_t OnModuleNotification(uint32_t reason) {
  if (reason == ModuleProcessAttach) {
    std::memset(IntrfProcsRec.Slots, 0, sizeof IntrfProcsRec.Slots);
    IntrfProcsRec.Size = HostRecordSize;
  }
  return 1;
}
