/* Pointers into the middle of arrays: every relocated word carries an addend that must survive,
 * and a chain of pointers to pointers crosses .data, .rodata and .bss.
 * OPXMod_Load(a, b) sums what the pointers reach. */

static const short primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
static int data_values[8] = {100, 200, 300, 400, 500, 600, 700, 800};
static int bss_values[20000]; /* 80 KB of .bss */

/* Pointers with addends, into each kind of section. */
const short *prime_mid = &primes[5];
int *data_end = &data_values[7];
int *bss_far = &bss_values[19999];

/* Pointers to pointers: .rodata -> .data -> .data/.bss, and a pointer to the last one. */
static int *const roots[3] = {&data_values[2], &bss_values[1000], &data_values[0]};
static int *const *root_cursor = &roots[1];
int *const **cursor_ref = &root_cursor;

__attribute__((noinline, weak)) int sum_primes(const short *p, int count)
{
    int s = 0;
    for (int i = 0; i < count; ++i)
        s += p[i] * (i + 1);
    return s;
}

int OPXMod_Load(int a, int b)
{
    int result = sum_primes(prime_mid - (a & 3), 6);

    result += *data_end - data_end[-3];
    result += *bss_far;             /* zero at start */
    *bss_far = b;
    result += bss_values[19999];
    result += **cursor_ref[0] * 7;  /* bss_values[1000], zero */
    (*cursor_ref)[-1][1] = a;        /* data_values[3] */
    result += data_values[3] + *roots[0] + *roots[2];
    return result;
}
