/* The entry point is not the first function: linked without -e OPXMod_Load, the program starts
 * at scale instead, and only the linker's own warning says so. OPXMod_Load(a, b) = 3a + b. */
__attribute__((noinline, weak)) int scale(int v)
{
    return v * 3;
}

int OPXMod_Load(int a, int b)
{
    return scale(a) + b;
}
