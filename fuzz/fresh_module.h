// The fuzz target links the module into its own image, so nothing unloads it between inputs:
// this puts every piece of module state back as a fresh load leaves it.
#pragma once

#include "host/plugin_module.h"

// The module as the host sees it right after a fresh load: record reset by the attach
// handler (over garbage, as any memory may hold), parameters zero, no period, no prefix.
PluginModule FreshModule();
