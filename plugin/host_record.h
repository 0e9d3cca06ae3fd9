// The record of host callback slots that the module exports as `IntrfProcsRec`, its slot
// numbers, the host routines' types and the host's value codes: all of them from the
// interface's one header, sdk/chart_plugin.h, which other plug-ins build on too and which
// proves the record's layout in its own compile-time checks. Only host_calls.cpp reads the
// record.
#pragma once

#include "sdk/chart_plugin.h"
