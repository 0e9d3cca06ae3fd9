#include "plugin/entry_points.h"

void VRM_STDCALL OnParamsChange() {}
