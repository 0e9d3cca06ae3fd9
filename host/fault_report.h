// Describes a fault raised inside this process for a person reading a report: the exception
// by name and code, and the faulting address as module+0xRVA, which stays the same however
// Windows relocated the module (its base moves on every boot).
#pragma once

#include <cstdint>
#include <string>

// "access violation (0xC0000005)"; a code without a name as "exception 0xE06D7363".
std::string ExceptionText(uint32_t code);

// "Varnostrelium.dll+0x1a2b", or "0x0040123f" when no loaded module holds the address.
std::string ModuleAddressText(const void* address);
