// The one calling convention of this interface: 32-bit x86 stdcall. Every exported routine
// and every host routine uses it: arguments are 4-byte stack items pushed right to left, and
// the callee removes them. gcc and clang spell it the same on 32-bit Windows and 32-bit Linux,
// which lets the same sources build natively for the sanitizer and fuzz runs.
#pragma once

#if !defined(__i386__)
#error "The host interface is 32-bit x86 only: build with a 32-bit target (i686 mingw-w64 or -m32)."
#endif

#define VRM_STDCALL __attribute__((stdcall))
