/* zulCallMeasured(fn, ecxValue, args, argc, espDelta): pushes args[argc-1] .. args[0], loads ECX,
 * calls fn and stores in *espDelta how far ESP then stands from where it stood before the pushes:
 * 0 when the callee removed its arguments (stdcall, thiscall), -4 * argc when it left them to the
 * caller (cdecl). Returns what fn returned in EAX. 32-bit x86 only. */
    .text
    .globl _zulCallMeasured
_zulCallMeasured:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %esi
    movl 20(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    movl 8(%ebp), %eax
    call *%eax
    movl %esp, %edx
    subl %edi, %edx
    movl 24(%ebp), %ecx
    movl %edx, (%ecx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
