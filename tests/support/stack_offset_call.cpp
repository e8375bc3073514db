#include "tests/support/stack_offset_call.h"

#if defined(_WIN32) && defined(__i386__)
// cdecl: arguments at 4(%esp) on entry; eax, ecx, edx may be clobbered,
// ebx, esi, edi, ebp are kept. The called function's own cdecl frame is
// dropped by restoring esp from ebp.
__asm__(
    "    .text\n"
    "    .globl korvan_call_with_stack_offset\n"
    "    .p2align 4\n"
    "korvan_call_with_stack_offset:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 8(%ebp), %eax\n"    // fn
    "    movl 12(%ebp), %esi\n"   // args
    "    movl 16(%ebp), %ecx\n"   // arg_bytes
    "    movl %esp, %edi\n"       // room below the saved registers ...
    "    subl %ecx, %edi\n"
    "    subl $64, %edi\n"
    "    andl $-32, %edi\n"       // ... on a 32-byte boundary ...
    "    addl 20(%ebp), %edi\n"   // ... plus the offset (below 32)
    "    movl %edi, %esp\n"
    "    cld\n"
    "    rep movsb\n"             // the argument words at the new esp
    "    call *%eax\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");
#endif
