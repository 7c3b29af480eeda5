/* A small calculator: an operation table in read-only data, pointers in initialised data to
 * initialised data, read-only data, .bss and code, and a large scratch area in .bss.
 * OPXMod_Load(a, b) folds all of them into one number, so a pointer left unrelocated changes it. */

typedef int (*op_fn)(int x, int y);

static int op_add(int x, int y) { return x + y; }
static int op_sub(int x, int y) { return x - y; }
static int op_mul(int x, int y) { return x * y; }
static int op_mix(int x, int y) { return (x ^ y) + (x << 3); }

/* Function pointers in .rodata. */
static const op_fn op_table[4] = {op_add, op_sub, op_mul, op_mix};

static const char tag[] = "ZELK module";
static int counter = 3;
static int scratch[16384]; /* 64 KB of .bss */

/* Pointers in .data to .data, .rodata, .bss and .text. */
int *counter_ptr = &counter;
const char *tag_ptr = tag;
int *scratch_ptr = scratch;
op_fn fallback = op_sub;
const op_fn *table_ptr = op_table;

/* Called directly: being weak, it is reached through the literal pool instead of a relative branch. */
__attribute__((noinline, weak)) int fold_string(const char *s, int seed)
{
    while (*s)
        seed = seed * 31 + *s++;
    return seed;
}

int OPXMod_Load(int a, int b)
{
    int acc = fold_string(tag_ptr, *counter_ptr);
    int slot = a & 16383;

    /* .bss starts out zero, so the slot reads 0 before the store. */
    acc += scratch_ptr[slot];
    scratch_ptr[slot] = b;
    acc += scratch[slot];
    acc += table_ptr[a & 3](acc, b);
    acc += fallback(a, b);
    ++*counter_ptr;
    return acc + counter;
}
