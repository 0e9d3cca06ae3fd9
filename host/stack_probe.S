/* uint32_t CallProbed(ProbeCall* call)            (cdecl; layout in host/stack_probe.h)
   Pushes call->items[0..count) as the routine's stack arguments (items[0] at the lowest
   address, as a stdcall caller does), with the stack pointer at the call instruction equal to
   call->alignment modulo 16, and calls the routine with marker values in ebx, esi, edi and
   ebp. Afterwards it notes the bytes the routine removed, the four registers, the flags, the
   x87 environment (control, status and tag words) and MXCSR as the routine left them, and
   then restores its own stack pointer and registers, clears the direction flag, empties the
   x87 stack and puts back the x87 control word and MXCSR's control bits it was entered with,
   whatever the routine did to them, before any code of its caller runs again. Returns 0.

   It runs around every entry point of a replay, millions of times, so the state is read with
   the cheapest instructions that tell it (FNSTCW, STMXCSR, FXAM and one FNSTSW, eight pushes
   and EMMS for the registers under ST(0)) and put back only where it differs: a routine that
   kept it, nearly every one, costs no FNSTENV, FNINIT, FLDCW or LDMXCSR, which together
   cost about 80 ns (FXSAVE alone, about 25). A routine that left anything else is read again
   with FNSTENV, for the full tag word of the report, and the unit reset. The exception flags
   of the x87 status word and of MXCSR stay as the routine left them: they record what
   arithmetic met.

   Of those reads STMXCSR is the dearest, about 4 ns a time on the processors measured (the
   rest together about 12), so a caller may hand its own MXCSR in (call->callerMxcsr) rather
   than have it read: a replay's history loop, whose own code never changes MXCSR, reads it
   once for thousands of calls.

   void AbandonProbedCall(void)
   Called from inside a routine that the innermost CallProbed is running (a host routine the
   plug-in called, or an exception handler's resumption point): drops the routine's frames and
   makes that CallProbed return 1. Nothing of the abandoned frames runs again; the machine
   state is put back as on a normal return.

   uint32_t ProbedCallActive(void): non-zero while a CallProbed runs. */
#if defined(_WIN32)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

/* After the eight pushes of CallProbed, register i is ST(i): a NaN there means it was full. */
#define TAG_IF_FULL(i) fucomi %st(i), %st; jnp 7f; andl $~(3 << (2 * i)), %ecx; 7:

#define MARK_EBX 0xB0B0B0B0
#define MARK_ESI 0x5E5E5E5E
#define MARK_EDI 0xD1D1D1D1
#define MARK_EBP 0xBEBEBEBE

        .bss
        .align  4
escape:         .long   0       /* stack pointer of the innermost CallProbed's frame */
atCall:         .long   0       /* stack pointer at the call instruction */
after:          .long   0, 0, 0, 0, 0   /* esp, ebx, esi, edi, ebp after the call */
afterFlags:     .long   0
afterEax:       .long   0
afterMxcsr:     .long   0
afterEnv:       .space  28              /* fnstenv: control, status, tag words, pointers */
beforeState:    .long   0, 0            /* x87 control word and MXCSR at the call */

        .text
        .globl SYMBOL(CallProbed)
SYMBOL(CallProbed):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $8, %esp                /* the caller's MXCSR and x87 control word */
        movl    8(%ebp), %ecx
        movl    60(%ecx), %eax          /* callerMxcsr: the caller's word as it knows it, */
        testl   %eax, %eax
        jz      5f
        movl    (%eax), %eax            /* taken as it is */
        movl    %eax, 4(%esp)
        jmp     6f
5:      stmxcsr 4(%esp)                 /* or read */
6:      fnstcw  (%esp)
#if defined(_WIN32)
        pushl   %fs:0                   /* the exception-handler chain as it was */
#else
        pushl   $0
#endif
        pushl   escape                  /* the enclosing CallProbed's frame, if any */
        movl    %esp, escape
        movl    8(%ebp), %ecx           /* ProbeCall* */
        movl    8(%ecx), %edx           /* count */
        shll    $2, %edx
        movl    %esp, %eax
        subl    %edx, %eax
        subl    $16, %eax
        andl    $-16, %eax
        addl    12(%ecx), %eax          /* alignment: 0, 4, 8 or 12 */
        movl    %eax, %esp
        movl    %eax, atCall
        movl    4(%ecx), %esi           /* items */
        movl    8(%ecx), %edx
        xorl    %eax, %eax
1:      cmpl    %edx, %eax
        jae     2f
        movl    (%esi,%eax,4), %edi
        movl    %edi, (%esp,%eax,4)
        incl    %eax
        jmp     1b
2:      movl    0(%ecx), %eax           /* routine */
        movl    $MARK_EBX, %ebx
        movl    $MARK_ESI, %esi
        movl    $MARK_EDI, %edi
        movl    $MARK_EBP, %ebp
        call    *%eax
        movl    %eax, afterEax
        movl    %esp, after
        movl    %ebx, after+4
        movl    %esi, after+8
        movl    %edi, after+12
        movl    %ebp, after+16
        movl    escape, %esp
        pushfl
        popl    afterFlags
        cld
        fnstcw  afterEnv                /* control word */
        stmxcsr afterMxcsr
        fxam                            /* the class of ST(0) into the condition codes */
        fnstsw  %ax
        movzwl  %ax, %eax
        movl    %eax, afterEnv+4        /* status word */
        movl    $0xFFFF, afterEnv+8     /* tag word: every register empty, */
        movzwl  afterEnv, %ecx
        xorw    8(%esp), %cx            /* unless the control word is not the caller's, */
        movl    %eax, %edx
        andl    $0x4500, %edx           /* ST(0) is not empty (C3 C2 C0 are 1 0 1 for empty), */
        xorl    $0x4100, %edx
        orl     %edx, %ecx
        andl    $0x3880, %eax           /* the stack top is not 0 or an exception is pending, */
        orl     %eax, %ecx
        jnz     3f
        testb   $1, 8(%esp)             /* (the pushes below need invalid masked) */
        jz      3f
        /* or a register under ST(0) is full, which only a program that moves the stack top or
           frees registers by hand can leave. Eight pushes fill the whole stack; one onto a full
           register is a masked stack overflow that leaves a NaN there, and a comparison with
           the zero in ST(0) is unordered exactly there. EMMS then empties all eight again. */
        fldz
        fldz
        fldz
        fldz
        fldz
        fldz
        fldz
        fldz
        fucomi  %st(1), %st
        jp      4f
        fucomi  %st(2), %st
        jp      4f
        fucomi  %st(3), %st
        jp      4f
        fucomi  %st(4), %st
        jp      4f
        fucomi  %st(5), %st
        jp      4f
        fucomi  %st(6), %st
        jp      4f
        fucomi  %st(7), %st
        jp      4f
        emms
        jmp     1f
4:      movl    $0xFFFF, %ecx           /* the tag word of what the pushes found; a full */
        TAG_IF_FULL(1)                  /* register's class is not known, so it is shown */
        TAG_IF_FULL(2)                  /* as valid (00) */
        TAG_IF_FULL(3)
        TAG_IF_FULL(4)
        TAG_IF_FULL(5)
        TAG_IF_FULL(6)
        TAG_IF_FULL(7)
        movl    %ecx, afterEnv+8
        fninit
        fldcw   8(%esp)
        jmp     1f
3:      fnstenv afterEnv                /* non-waiting: a pending x87 exception stays silent */
        fninit                          /* an empty stack, no exception pending */
        fldcw   8(%esp)
1:      movl    afterMxcsr, %edx
        xorl    12(%esp), %edx
        testl   $0xFFC0, %edx           /* MXCSR's control bits */
        jz      2f
        ldmxcsr 12(%esp)
2:      movl    8(%esp), %eax
        movl    %eax, beforeState
        movl    12(%esp), %eax
        movl    %eax, beforeState+4
        popl    escape
        addl    $12, %esp               /* the handler chain is only restored when abandoning */
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movl    4(%esp), %ecx           /* ProbeCall* */
        movl    after, %eax
        subl    atCall, %eax
        movl    %eax, 16(%ecx)          /* bytes removed */
        movl    after+4, %eax
        movl    %eax, 20(%ecx)
        movl    after+8, %eax
        movl    %eax, 24(%ecx)
        movl    after+12, %eax
        movl    %eax, 28(%ecx)
        movl    after+16, %eax
        movl    %eax, 32(%ecx)
        movl    beforeState, %eax
        movw    %ax, 36(%ecx)           /* x87 control word found */
        movl    afterEnv, %eax
        movw    %ax, 38(%ecx)           /* x87 control word handed back */
        movl    afterEnv+4, %eax
        movw    %ax, 40(%ecx)           /* x87 status word */
        movl    afterEnv+8, %eax
        movw    %ax, 42(%ecx)           /* x87 tag word */
        movl    beforeState+4, %eax
        movl    %eax, 44(%ecx)          /* MXCSR found */
        movl    afterMxcsr, %eax
        movl    %eax, 48(%ecx)          /* MXCSR handed back */
        movl    afterFlags, %eax
        movl    %eax, 52(%ecx)
        movl    afterEax, %eax
        movl    %eax, 56(%ecx)          /* the routine's integer result */
        xorl    %eax, %eax
        ret

        .globl SYMBOL(ProbedCallActive)
SYMBOL(ProbedCallActive):
        movl    escape, %eax
        ret

        .globl SYMBOL(AbandonProbedCall)
SYMBOL(AbandonProbedCall):
        movl    escape, %esp
        popl    escape
#if defined(_WIN32)
        popl    %fs:0
#else
        addl    $4, %esp
#endif
        cld
        fninit
        fldcw   (%esp)
        ldmxcsr 4(%esp)
        addl    $8, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movl    $1, %eax
        ret
#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
