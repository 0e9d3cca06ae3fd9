// Turns a fault inside a check's process into the check's result: what the fault was, where
// (module+0xRVA), in which entry point and after which host call, and, where the fault shows a
// known breach (an expired lent name, a call through an empty slot), that breach by name.
#pragma once

#include <windows.h>

#include "host/guarded_names.h"
#include "tools/validate/check.h"
#include "tools/validate/progress.h"

// The lender whose expired names a fault may touch; null when names are not guarded.
void SetGuardedNames(const GuardedNameLender* lender);
// The same for the texts ReplaceStr is handed.
void SetGuardedTexts(const GuardedNameLender* lender);

// The slot a check has emptied, named in the result of a call through it; -1 for none.
void SetEmptiedSlot(int slot);

CheckResult DescribeFault(const EXCEPTION_RECORD& exception, const ProgressRecord& record);
