/* Routines that break the stdcall rules on purpose, for the stack probe's own tests. Each
   notes the stack pointer it was entered with in probeEntryEsp. */
#if defined(_WIN32)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

        .bss
        .align  4
        .globl SYMBOL(probeEntryEsp)
SYMBOL(probeEntryEsp): .space 4

        .text
/* One 4-byte argument, removed properly: a good stdcall routine. */
        .globl SYMBOL(GoodStdcall4)
SYMBOL(GoodStdcall4):
        movl    %esp, SYMBOL(probeEntryEsp)
        ret     $4

/* One 4-byte argument left for the caller: a cdecl routine. */
        .globl SYMBOL(Cdecl4)
SYMBOL(Cdecl4):
        movl    %esp, SYMBOL(probeEntryEsp)
        ret

/* Returns with ebx and edi changed. */
        .globl SYMBOL(ClobbersEbxEdi)
SYMBOL(ClobbersEbxEdi):
        movl    %esp, SYMBOL(probeEntryEsp)
        movl    $1, %ebx
        movl    $2, %edi
        ret

/* Leaves the machine state changed, each in one way: the x87 control word rounding toward
   zero, a value on the x87 stack, MXCSR with flush-to-zero and the invalid exception unmasked,
   the direction flag set. */
        .globl SYMBOL(RoundsTowardZero)
SYMBOL(RoundsTowardZero):
        subl    $4, %esp
        fnstcw  (%esp)
        orw     $0x0C00, (%esp)
        fldcw   (%esp)
        addl    $4, %esp
        ret

/* fninit: the x87 unit as at power-on, 64-bit precision, which no Windows program runs in. */
        .globl SYMBOL(ResetsX87)
SYMBOL(ResetsX87):
        fninit
        ret

        .globl SYMBOL(LeavesX87Value)
SYMBOL(LeavesX87Value):
        fld1
        ret

/* A value left where ST(0) does not show it: pushed, then the stack top moved back over it,
   so ST(0) is empty, the top is where it was and ST(7) is full. */
        .globl SYMBOL(HidesX87Value)
SYMBOL(HidesX87Value):
        fld1
        fincstp
        ret

/* A value in ST(0) with the stack top where it was: the top moved up first, then a push. */
        .globl SYMBOL(KeepsX87ValueAtTop)
SYMBOL(KeepsX87ValueAtTop):
        fincstp
        fld1
        ret

/* Arithmetic that sets MXCSR's precision flag and nothing else. */
        .globl SYMBOL(SetsPrecisionFlag)
SYMBOL(SetsPrecisionFlag):
        subl    $8, %esp
        movl    $1, %eax
        cvtsi2sd %eax, %xmm0
        movl    $3, %eax
        cvtsi2sd %eax, %xmm1
        divsd   %xmm1, %xmm0
        movsd   %xmm0, (%esp)
        addl    $8, %esp
        ret

        .globl SYMBOL(FlushesToZero)
SYMBOL(FlushesToZero):
        subl    $4, %esp
        stmxcsr (%esp)
        orl     $0x8000, (%esp)
        andl    $0xFFFFFF7F, (%esp)
        ldmxcsr (%esp)
        addl    $4, %esp
        ret

        .globl SYMBOL(SetsDirectionFlag)
SYMBOL(SetsDirectionFlag):
        std
        ret

/* Pushes garbage and gives up on its frame through the probe's escape. */
        .globl SYMBOL(Abandons)
SYMBOL(Abandons):
        movl    %esp, SYMBOL(probeEntryEsp)
        pushl   $0x12345678
        movl    $3, %ebx
        movl    $4, %ebp
        std
        fld1
        jmp     SYMBOL(AbandonProbedCall)
#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
