/* An optional hook that the program never defines: the weak symbol stays undefined, the word that
 * holds its address is 0 with an R_ARM_ABS32 record against it, and the test for the hook must
 * stay false at every load address. OPXMod_Load(a, b) = a - b. */
extern int hook(int value) __attribute__((weak));

int OPXMod_Load(int a, int b)
{
    if (hook)
        return hook(a);
    return a - b;
}
