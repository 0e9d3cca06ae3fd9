#include "plugin/host_record.h"

// Zero-initialised module data; the attach handler resets it again at process attach.
// Kept in .data rather than .bss so that its initial bytes are in the file: the reset at
// process attach can then be checked against a module whose record starts as garbage.
__attribute__((section(".data"))) IntrfProcsRecLayout IntrfProcsRec = {};
