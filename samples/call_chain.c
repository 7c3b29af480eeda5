/* Plain C with direct calls between functions, written with no regard for the converter: calls
 * compile to BL with R_ARM_CALL records (R_ARM_THM_CALL in Thumb code), tail calls to B with
 * R_ARM_JUMP24 (R_ARM_THM_JUMP24). zelkpack converts it through zelkpack-reloc-filter, which
 * gives those records the type R_ARM_PC24. Pointers in .data and .rodata to .data, .rodata, .bss
 * and code make the relocation table matter as well. Also built for ARMv7-A with
 * -mword-relocations, so that every address is loaded from a literal word. */

typedef unsigned (*stage_fn)(unsigned v);

static int history[4096]; /* 16 KB of .bss */
int history_count;

static int weights[8] = {3, 1, 4, 1, 5, 9, 2, 6};
int *weights_ptr = weights;

static const char name[] = "call chain";
const char *name_ptr = name;

/* Called from later functions of this file: a BL to a global function. */
__attribute__((noinline)) int record(int v)
{
    history[history_count++ & 4095] = v;
    return v;
}

/* Ends in a tail call to record. */
__attribute__((noinline)) int weigh(int v, int i)
{
    return record(v * weights_ptr[i & 7]);
}

/* Unsigned arithmetic, so that results wrap the same way on every compiler. */
__attribute__((noinline)) unsigned fold_name(unsigned seed)
{
    for (const char *s = name_ptr; *s; ++s)
        seed = seed * 31 + (unsigned char)*s;
    return seed;
}

/* Recursion through a direct call, and calls to the functions above. */
__attribute__((noinline)) unsigned chain(unsigned v, int depth)
{
    if (depth == 0)
        return fold_name(v);
    if (v & 1)
        return chain(3 * v + 1, depth - 1) + weigh((int)(v & 0xFFFF), depth);
    return chain(v >> 1, depth - 1) - record((int)(v & 0xFFFF));
}

/* The stages, reached through the table below. */
__attribute__((noinline)) unsigned stage_double(unsigned v)
{
    return (unsigned)record((int)(v & 0xFFFF)) * 2;
}

__attribute__((noinline)) unsigned stage_negate(unsigned v)
{
    return -(unsigned)weigh((int)(v & 0xFF), 3);
}

__attribute__((noinline)) unsigned stage_fold(unsigned v) { return fold_name(v); }
__attribute__((noinline)) unsigned stage_chain(unsigned v) { return chain(v & 63, 3); }

/* Function pointers in .rodata. */
static const stage_fn stages[4] = {stage_double, stage_negate, stage_fold, stage_chain};

__attribute__((noinline)) unsigned sum_history(void)
{
    unsigned sum = 0;
    for (int i = 0; i < history_count; ++i)
        sum = sum * 7 + (unsigned)history[i];
    return sum;
}

int OPXMod_Load(int a, int b)
{
    unsigned acc = chain((unsigned)a & 255, 6);
    acc += stages[b & 3](acc);
    acc += (unsigned)weigh(b & 0xFFFF, a & 7);
    return (int)(acc + sum_history() + (unsigned)history_count);
}
