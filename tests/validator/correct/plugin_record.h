/* The record and the host routines as these small plug-ins declare them for themselves: what an
 * author writes from the interface's description alone, without the kit's header. Each
 * plug-in includes it once; the record is exported from that plug-in. */
#pragma once
#include <stdint.h>

#define EXPORT __declspec(dllexport)
#define API __attribute__((stdcall))

typedef struct {
  uint32_t routine, context;
} Slot;
EXPORT struct {
  uint32_t size;
  Slot slot[72];
} IntrfProcsRec;

/* A slot's routine as a typed pointer, and its context: read from the record at each call. */
#define R(type, n) ((type)(uintptr_t)IntrfProcsRec.slot[n].routine)
#define C(n) (IntrfProcsRec.slot[n].context)

typedef void(API* DeclareFn)(uint32_t, const char*, int32_t, void*);
typedef void(API* ChoiceFn)(uint32_t, const char*, const char*);
typedef void(API* BoundsFn)(uint32_t, const char*, double, double);
typedef void(API* TextFn)(uint32_t, const char*);
typedef void(API* IntFn)(uint32_t, int32_t);
typedef double(API* TimeFn)(uint32_t, int32_t);
typedef int32_t(API* CountFn)(uint32_t);
typedef void(API* CreateFn)(uint32_t, const char*, int32_t, int32_t, double, double, double,
                            double, double, double);
typedef uint32_t(API* HasFn)(uint32_t, const char*);
typedef void(API* PropFn)(uint32_t, const char*, int32_t, double);
typedef const char*(API* NameAtFn)(uint32_t, int32_t);
