/* What the converter cannot take: a call to a global function defined earlier in the same file
 * compiles to a relative branch (BL) with an R_ARM_CALL record, even with -mlong-calls, and the
 * converter stops with "Unknown type". Marking helper weak, or calling it through a pointer,
 * turns the call into a load of its address from the literal pool (an R_ARM_ABS32 record). */

__attribute__((noinline)) int helper(int v)
{
    return v * 5 + 1;
}

int OPXMod_Load(int a, int b)
{
    return helper(a) + b;
}
