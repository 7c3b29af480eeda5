/* The ARM half of a program in two instruction sets (built with -marm, the other half,
 * interwork_thumb.c, with -mthumb; both for ARMv5TE with -mthumb-interwork). The entry point is
 * ARM code and calls the Thumb functions directly: the linker turns each BL into BLX, so no
 * interworking veneer is needed, and the calls keep their relative R_ARM_CALL records. The Thumb
 * functions call arm_square back the same way (R_ARM_THM_CALL). */

int thumb_scale(int v, int k);
int thumb_sum(const int *values, int count);
int thumb_mix(int v, int k);

static int values[6] = {2, 7, 1, 8, 2, 8};
int *values_ptr = values;
static int results[1024]; /* 4 KB of .bss */

/* Thumb function addresses (bit 0 set) in .rodata, called through the table. */
static int (*const thumb_ops[2])(int v, int k) = {thumb_scale, thumb_mix};

/* Called with small values only, so that no product overflows. */
__attribute__((noinline)) int arm_square(int v)
{
    results[v & 1023] += v;
    return v * v;
}

int OPXMod_Load(int a, int b)
{
    int acc = thumb_scale(a & 255, b & 15);
    acc += thumb_sum(values_ptr, 6);
    acc += thumb_ops[b & 1](acc & 1023, a & 255);
    acc += arm_square(b & 255);
    return acc + results[b & 255];
}
