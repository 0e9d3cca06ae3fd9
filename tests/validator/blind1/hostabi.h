/* hostabi.h - my own declarations of the chart host's callback table, written from the
 * interface document. Not the vendor header. */
#ifndef HOSTABI_H
#define HOSTABI_H
#include <stdint.h>
#include <windows.h>

/* ctx goes back to the host as the first argument of each call through fn. */
typedef struct { uintptr_t fn; uintptr_t ctx; } HSlot;
/* In a 32-bit build this takes 4 + 72 * 8 = 580 bytes, without padding. */
typedef struct { uint32_t size; HSlot slot[72]; } HTable;

/* Indexes into slot, not byte offsets: 32-bit HS_BARCOUNT sits at byte 4 + 36 * 8 = 292. */
#define HS_DECLARE 1
#define HS_CHOICE 2
#define HS_BOUNDS 3
#define HS_NAME 6
#define HS_SETUP7 7
#define HS_SETUP11 11
#define HS_BARTIME 35
#define HS_BARCOUNT 36
#define HS_PERIOD 39
#define HS_CREATE 42
#define HS_DELETE 43
#define HS_HAS 44
#define HS_PROP 46
#define HS_OBJCOUNT 53
#define HS_OBJNAME 54

#define PK_INT 1
#define PK_CHOICE 5
#define PK_GROUP 9
#define PK_COLOR 11

/* A stdcall routine pops its own arguments, so a wrong parameter list here would leave the
   caller's stack pointer off. */
typedef void(__stdcall* fnDeclare)(uintptr_t, const char*, int, void*);
typedef void(__stdcall* fnChoice)(uintptr_t, const char*, const char*);
typedef void(__stdcall* fnBounds)(uintptr_t, const char*, double, double);
typedef void(__stdcall* fnText)(uintptr_t, const char*);
typedef void(__stdcall* fnInt)(uintptr_t, int);
typedef double(__stdcall* fnBarTime)(uintptr_t, int);
typedef int(__stdcall* fnNoArgInt)(uintptr_t);
typedef void(__stdcall* fnCreate)(uintptr_t, const char*, int, int, double, double, double, double,
                                  double, double);
/* Only the low byte carries the answer; mask with 0xFF before testing. */
typedef uint32_t(__stdcall* fnHas)(uintptr_t, const char*);
typedef void(__stdcall* fnProp)(uintptr_t, const char*, int, double);
typedef const char*(__stdcall* fnNameAt)(uintptr_t, int);

#endif
