// SPDX-License-Identifier: MIT
//
// The floor of a launch: the tool's work done with raw system calls, from its
// own entry point, with no C library at all, so nothing runs before or after
// it but the kernel's own exec and exit. Its writes are those a C library
// makes for the tool (the record in one write, the report in one), so what
// the other programs cost beyond it is their start-up, stdio and exit.
// x86-64 Linux only. bench/run checks that it writes the same bytes as the
// tool before it measures either.

#if !defined(__x86_64__) || !defined(__linux__)
#error "the floor is written for x86-64 Linux"
#endif

enum {
    sys_write = 1,
    sys_close = 3,
    sys_exit_group = 231,
    sys_openat = 257,
    at_fdcwd = -100,
    o_wronly_creat_trunc = 01 | 0100 | 01000,
};

static long system_call(long number, long a, long b, long c, long d)
{
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

static int write_all(int fd, const char *bytes, long size)
{
    while (size > 0) {
        const long written = system_call(sys_write, fd, (long)bytes, size, 0);
        if (written <= 0)
            return 0;
        bytes += written;
        size -= written;
    }
    return 1;
}

static long append(char *to, const char *text)
{
    long size = 0;
    while (text[size] != '\0') {
        to[size] = text[size];
        ++size;
    }
    return size;
}

static int run(long argc, char **argv)
{
    static const char record[] = ">gi|2978501|gb|AAC06133.1|test\n"
                                 "MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n";
    if (argc < 3) {
        static const char missing[] = "Missing arguments\n";
        (void)write_all(2, missing, sizeof missing - 1);
        return -1;
    }
    const long fd = system_call(sys_openat, at_fdcwd, (long)argv[2], o_wronly_creat_trunc, 0666);
    if (fd < 0)
        return -2;
    const int written = write_all((int)fd, record, sizeof record - 1);
    if (system_call(sys_close, fd, 0, 0, 0) != 0 || !written)
        return -2;

    static char report[2048];
    long size = 0;
    for (int progress = 1; progress <= 100; ++progress) {
        char digits[4];
        int count = 0;
        for (int rest = progress; rest > 0; rest /= 10)
            digits[count++] = (char)('0' + rest % 10);
        size += append(report + size, "Progress ");
        while (count > 0)
            report[size++] = digits[--count];
        report[size++] = '\n';
    }
    (void)write_all(1, report, size);
    return 0;
}

__attribute__((noreturn, used)) static void start(long *stack)
{
    const long status = run(stack[0], (char **)(stack + 1));
    for (;;)
        (void)system_call(sys_exit_group, status, 0, 0, 0);
}

// The kernel enters with the stack pointer at argc, followed by argv; the
// call needs the stack aligned to 16 bytes.
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call start\n"
        "    hlt\n");
