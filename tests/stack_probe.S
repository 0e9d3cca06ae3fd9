/* uint32_t CallMeasuringStack(const void* routine, const uint32_t* items, uint32_t count)
   cdecl. Pushes items[0..count) as the routine's stack arguments (items[0] at the lowest
   address, as a stdcall caller does), calls it with marker values in esi and edi, and returns
   the difference of the stack pointer across the call: the bytes the routine removed.
   Returns 0xFFFFFFFF when the routine did not preserve esi or edi. */
#if defined(_WIN32)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

        .text
        .globl SYMBOL(CallMeasuringStack)
SYMBOL(CallMeasuringStack):
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    16(%ebp), %ecx          /* count */
        leal    0(,%ecx,4), %edx
        subl    %edx, %esp
        andl    $-16, %esp              /* the stack the routine sees is 16-byte aligned */
        movl    %esp, %ebx              /* stack pointer at the call */
        movl    12(%ebp), %esi          /* items */
        xorl    %eax, %eax
1:      cmpl    %ecx, %eax
        jae     2f
        movl    (%esi,%eax,4), %edx
        movl    %edx, (%esp,%eax,4)
        incl    %eax
        jmp     1b
2:      movl    8(%ebp), %eax           /* routine */
        movl    $0x5E5E5E5E, %esi
        movl    $0xD1D1D1D1, %edi
        call    *%eax
        movl    %esp, %eax
        subl    %ebx, %eax              /* bytes removed */
        cmpl    $0x5E5E5E5E, %esi
        jne     3f
        cmpl    $0xD1D1D1D1, %edi
        je      4f
3:      movl    $-1, %eax
4:      leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
