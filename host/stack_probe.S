/* uint32_t CallProbed(ProbeCall* call)            (cdecl; layout in host/stack_probe.h)
   Pushes call->items[0..count) as the routine's stack arguments (items[0] at the lowest
   address, as a stdcall caller does), with the stack pointer at the call instruction equal to
   call->alignment modulo 16, and calls the routine with marker values in ebx, esi, edi and
   ebp. Afterwards it notes the bytes the routine removed and the four registers as the
   routine left them, and then restores its own stack pointer and registers, whatever the
   routine did to them. Returns 0.

   void AbandonProbedCall(void)
   Called from inside a routine that the innermost CallProbed is running (a host routine the
   plug-in called, or an exception handler's resumption point): drops the routine's frames and
   makes that CallProbed return 1. Nothing of the abandoned frames runs again.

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

        .text
        .globl SYMBOL(CallProbed)
SYMBOL(CallProbed):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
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
        movl    %esp, after
        movl    %ebx, after+4
        movl    %esi, after+8
        movl    %edi, after+12
        movl    %ebp, after+16
        movl    escape, %esp
        popl    escape
        addl    $4, %esp                /* the handler chain is only restored when abandoning */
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
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movl    $1, %eax
        ret
#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
