// The determinism check's helper process: one replay, its host-call log written to a file.
#pragma once

#include <string>

#include "tools/validate/check.h"

bool WriteReplayLog(const CheckContext& context, const std::string& path);
