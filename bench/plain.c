// SPDX-License-Identifier: MIT
//
// The tool's work written as a plain C program with stdio: the same calls on
// the same streams, so that its cost, built against each C library, is what
// the tool's launch is measured against. bench/run checks that it writes the
// same bytes as the tool before it measures either.

#include <stdio.h>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        (void)fputs("Missing arguments\n", stderr);
        return -1;
    }
    FILE *record = fopen(argv[2], "w");
    if (record == NULL)
        return -2;
    (void)fputs(">gi|2978501|gb|AAC06133.1|test\n", record);
    (void)fputs("MSSIDSPVAVEKCPAGASFWSMLGQVVAVVFSSIGAAYGTAKAGSGLGV\n", record);
    const int written = fflush(record) == 0 && ferror(record) == 0;
    if (fclose(record) != 0 || !written)
        return -2;
    for (int progress = 1; progress <= 100; ++progress)
        printf("Progress %d\n", progress);
    return 0;
}
