/* One memory mistake a module author makes, chosen by r0; r0 = 0 makes none. Each mistake's line
 * carries a comment that names it, by which check_runs.sh finds the line the report must name. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static unsigned char bytes[16] __attribute__((aligned(8))) = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const int table[4] = {1, 2, 3, 4};
static char *volatile kept;
static const unsigned char *volatile base = bytes;

__attribute__((noinline)) static int read_word(const int *p)
{
    return *p; /* mistake: unaligned word */
}

__attribute__((noinline)) static long long read_doubleword(const long long *p)
{
    return *p; /* mistake: unaligned doubleword */
}

__attribute__((noinline)) static int never_written(void)
{
    volatile int never[16];
    return never[0]; /* mistake: never-written stack */
}

__attribute__((noinline)) static int deep(int depth)
{
    volatile char frame[2000]; /* the frame's lowest byte is written first */
    frame[0] = (char)depth;
    frame[sizeof frame - 1] = (char)depth;
    return frame[0] + frame[sizeof frame - 1];
}

static int past_end(void)
{
    char *block = kept = malloc(10); /* allocation: past the end */
    volatile int index = 10;
    block[index] = 1; /* mistake: past the end */
    free(kept);
    return 0;
}

static int after_free(void)
{
    int *block = (int *)(kept = malloc(16)); /* allocation: after free */
    free(kept); /* free: after free */
    return ((volatile int *)block)[1]; /* mistake: after free */
}

static int twice(void)
{
    char *block = malloc(8); /* allocation: twice */
    free(block); /* free: twice */
    free(kept = block); /* mistake: twice */
    return 0;
}

static int leak(void)
{
    kept = malloc(24); /* allocation: leak */
    kept = malloc(40); /* allocation: second leak */
    return 7;
}

static int into_code(void)
{
    volatile int *code = (volatile int *)((uintptr_t)&read_word & ~(uintptr_t)3);
    *code = 0; /* mistake: into code */
    return 0;
}

static int into_table(void)
{
    volatile int *entry = (volatile int *)&table[1];
    *entry = 5; /* mistake: into read-only data */
    return 0;
}

/* What is right: a string copied and compared a word at a time, calloc, realloc, and a block
 * read whole. */
static int fine(void)
{
    char *text = malloc(5);
    strcpy(text, "abcd");
    char *more = realloc(text, 9);
    strcat(more, "efgh");
    int sum = (int)strlen(more) + (strcmp(more, "abcdefgh") == 0);
    int *zeros = calloc(3, sizeof *zeros);
    sum += zeros[0] + zeros[2];
    free(zeros);
    free(more);
    return sum + table[2] + deep(1);
}

/* r1 is the offset into an 8-aligned array of the word or doubleword read. */
int OPXMod_Load(int mistake, int offset)
{
    switch (mistake) {
    case 1: return read_word((const int *)(base + offset));
    case 2: return (int)(read_doubleword((const long long *)(base + offset)) >> 8); /* call: doubleword */
    case 3: return never_written();
    case 4: return past_end();
    case 5: return after_free();
    case 6: return twice();
    case 7: return leak();
    case 8: return into_code();
    case 9: return into_table();
    default: return fine();
    }
}
