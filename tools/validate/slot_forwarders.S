/* Two stubs per slot.

   The forwarding stub A stub notes which slot it stands for and the return address
   its caller pushed, then jumps to the slot's real routine with the stack untouched, so the
   routine runs exactly as if the plug-in had called it directly. The host routine reads the
   notes (slot_forwarders.h): it learns whether the plug-in reached it through the slot's
   current Routine, and where in the plug-in the call returns to. eax is free to use: no
   routine of this interface takes an argument in a register.

   The clearing stub stands before every host routine of the validator: a caller must call
   with the direction flag clear, and the host's own code relies on it, so the stub notes a
   set flag in directionAtCall[slot] and clears it before the routine runs. It also notes the
   rest of the machine state the plug-in called with, for the routine to compare with what the
   entry point was given: the stack pointer (a multiple of 4 at every call), the x87 control
   word, MXCSR and the x87 tag word (the register stack empty at a call). None of it is
   changed. */
        .altmacro

        .bss
        .align  4
        .globl  _forwardTargets
_forwardTargets:        .space  288     /* 72 routine addresses */
        .globl  _forwardSlot
_forwardSlot:           .long   0
        .globl  _forwardReturn
_forwardReturn:         .long   0
        .globl  _clearTargets
_clearTargets:          .space  288     /* 72 routine addresses */
        .globl  _directionAtCall
_directionAtCall:       .space  288     /* 72 flags: called with the direction flag set */
        .globl  _callState
_callState:             .long   0, 0, 0, 0  /* esp after the call, x87 control word, MXCSR, x87 tag word */
callEnvironment:        .space  28          /* fnstenv's image, loaded back at once */
        .align  16
callSaveArea:           .space  512         /* fxsave's image, for its abridged tag byte */

.macro  STUB slot
stub\slot:
        movl    $\slot, _forwardSlot
        movl    (%esp), %eax
        movl    %eax, _forwardReturn
        jmp     *_forwardTargets+4*\slot
.endm

/* The second bank: the same, noting the slot with 0x100 added, so that a host that moves a
   slot from one bank's stub to the other's tells a call through the stub the slot held before
   from one through the stub it holds now. */
.macro  STUBB slot
stubb\slot:
        movl    $(\slot+0x100), _forwardSlot
        movl    (%esp), %eax
        movl    %eax, _forwardReturn
        jmp     *_forwardTargets+4*\slot
.endm

/* The tag word costs the most: fnstenv (with the fldenv that undoes its masking) takes longer
   than the rest of a host call. fxsave's abridged tag byte says as much whether every register
   is empty, which it is at nearly every call, and costs far less; only a register found full
   has the exact tag word read with fnstenv. Inside pushfl and popfl, which keep the caller's
   flags from the comparison. */
.macro  CLEAR slot
clear\slot:
        pushfl
        fxsave  callSaveArea
        cmpb    $0, callSaveArea+4  /* a bit set for each register that holds a value */
        jne     2f
        movl    $0xFFFF, _callState+12
        jmp     3f
2:      fnstenv callEnvironment     /* masks every x87 exception: loaded back below */
        fldenv  callEnvironment
        pushl   %eax
        movzwl  callEnvironment+8, %eax
        movl    %eax, _callState+12
        popl    %eax
3:      testl   $0x400, (%esp)
        jz      1f
        movl    $1, _directionAtCall+4*\slot
        andl    $0xFFFFFBFF, (%esp)
1:      popfl
        movl    %esp, _callState
        fnstcw  _callState+4
        stmxcsr _callState+8
        jmp     *_clearTargets+4*\slot
.endm

.macro  ENTRY slot
        .long   stub\slot
.endm

.macro  ENTRYB slot
        .long   stubb\slot
.endm

.macro  CLEARENTRY slot
        .long   clear\slot
.endm

        .text
        .set    slot, 0
        .rept   72
        STUB    %slot
        .set    slot, slot+1
        .endr
        .set    slot, 0
        .rept   72
        STUBB   %slot
        .set    slot, slot+1
        .endr
        .set    slot, 0
        .rept   72
        CLEAR   %slot
        .set    slot, slot+1
        .endr

        .section .rdata,"dr"
        .align  4
        .globl  _forwardStubs
_forwardStubs:
        .set    slot, 0
        .rept   72
        ENTRY   %slot
        .set    slot, slot+1
        .endr

        .globl  _forwardStubsB
_forwardStubsB:
        .set    slot, 0
        .rept   72
        ENTRYB  %slot
        .set    slot, slot+1
        .endr

        .globl  _clearStubs
_clearStubs:
        .set    slot, 0
        .rept   72
        CLEARENTRY %slot
        .set    slot, slot+1
        .endr

/* uint32_t CallModuleEntry(entry, instance, reason, reserved)            (cdecl)
   Calls a module's entry as the loader does (stdcall, three arguments) and notes what a
   caller relies on: the bytes it removed (entryCall[0]), whether it kept EBX, ESI, EDI and
   EBP (entryCall[1], 1 when all four were kept), its result (the return value too). The
   stack pointer and the four registers are put back whatever the entry did. Windows calls a
   module's entry under its loader lock, one at a time, so one set of notes serves. */
        .bss
        .align  4
        .globl  _entryCall
_entryCall:             .long   0, 0
entrySaved:             .long   0, 0, 0, 0, 0   /* esp, ebx, esi, edi, ebp */
entryAtCall:            .long   0

        .text
        .globl  _CallModuleEntry
_CallModuleEntry:
        movl    %esp, entrySaved
        movl    %ebx, entrySaved+4
        movl    %esi, entrySaved+8
        movl    %edi, entrySaved+12
        movl    %ebp, entrySaved+16
        movl    4(%esp), %eax           /* entry */
        pushl   16(%esp)                /* reserved */
        pushl   16(%esp)                /* reason */
        pushl   16(%esp)                /* instance */
        movl    %esp, entryAtCall
        movl    $0xB0B0B0B0, %ebx
        movl    $0x5E5E5E5E, %esi
        movl    $0xD1D1D1D1, %edi
        movl    $0xBEBEBEBE, %ebp
        call    *%eax
        movl    %esp, %ecx
        subl    entryAtCall, %ecx
        movl    %ecx, _entryCall
        xorl    %ecx, %ecx
        cmpl    $0xB0B0B0B0, %ebx
        jne     1f
        cmpl    $0x5E5E5E5E, %esi
        jne     1f
        cmpl    $0xD1D1D1D1, %edi
        jne     1f
        cmpl    $0xBEBEBEBE, %ebp
        jne     1f
        movl    $1, %ecx
1:      movl    %ecx, _entryCall+4
        movl    entrySaved, %esp
        movl    entrySaved+4, %ebx
        movl    entrySaved+8, %esi
        movl    entrySaved+12, %edi
        movl    entrySaved+16, %ebp
        cld
        ret
