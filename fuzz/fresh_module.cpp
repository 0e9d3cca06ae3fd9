/*
 * Puts the module's globals back by hand, replays the attach notification and hands out pointers
 * to the entry points and the record.
 */
#include "fuzz/fresh_module.h"

#include <cstring>

#include "indicator/line_removal.h"
#include "indicator/parameters.h"
#include "plugin/entry_points.h"
#include "plugin/host_record.h"
#include "plugin/module_attach.h"

PluginModule FreshModule() {
  Hour = Minute = LineWidth = LineStyle = DaysToShow = 0;
  LineColor = 0;
  LastTimeframe = -1;
  std::memset(LastPrefix, 0, sizeof LastPrefix);
  LastPrefixHour = LastPrefixMinute = -1;
  std::memset(&IntrfProcsRec, 0xA5, sizeof IntrfProcsRec);
  // Must follow the 0xA5 fill, so that whatever the attach handler does not reset stays visible as
  // garbage.
  OnModuleNotification(ModuleProcessAttach);

  PluginModule module;
  module.Init = &Init;
  module.Calculate = &Calculate;
  module.OnParamsChange = &OnParamsChange;
  module.ReplaceStr = &ReplaceStr;
  module.Record = reinterpret_cast<uint32_t*>(&IntrfProcsRec);
  return module;
}
