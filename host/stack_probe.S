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
   one FXSAVE, which changes nothing, and put back only where it differs: a routine that kept
   it (nearly every one) costs no FNSTENV, FNINIT, FLDCW or LDMXCSR, which together cost four
   times the FXSAVE. A routine that left anything else is read again with FNSTENV, for the
   full tag word of the report, and then reset. The exception flags of the x87 status word
   and of MXCSR are left as the routine left them: they record what arithmetic met.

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
        .balign 16
afterSave:      .space  512             /* fxsave: the x87 and SSE state as the routine left it */

        .text
        .globl SYMBOL(CallProbed)
SYMBOL(CallProbed):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $8, %esp                /* the caller's MXCSR and x87 control word */
        stmxcsr 4(%esp)
        fnstcw  (%esp)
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
        fxsave  afterSave
        movzwl  afterSave, %eax
        movl    %eax, afterEnv          /* control word */
        movzwl  afterSave+2, %ecx
        movl    %ecx, afterEnv+4        /* status word */
        movl    $0xFFFF, afterEnv+8     /* tag word: every register empty, */
        movl    afterSave+24, %edx
        movl    %edx, afterMxcsr
        xorw    8(%esp), %ax            /* unless the control word is not the caller's, */
        andl    $0x80, %ecx             /* an unmasked exception is pending */
        orl     %ecx, %eax
        movzbl  afterSave+4, %ecx       /* or a register is full (a bit for each) */
        orl     %ecx, %eax
        jz      1f
        fnstenv afterEnv                /* non-waiting: a pending x87 exception stays silent */
        fninit                          /* an empty stack, no exception pending */
        fldcw   8(%esp)
1:      xorl    12(%esp), %edx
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
