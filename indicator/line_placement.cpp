#include "plugin/entry_points.h"

void VRM_STDCALL Calculate(int32_t) {}
