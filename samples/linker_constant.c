/* A value that the linker defines (-Wl,--defsym=stack_size=0x1234), read through its address as
 * libraries do: the word that holds it carries an R_ARM_ABS32 record against an absolute symbol
 * and must keep its value wherever the module is loaded. OPXMod_Load(a, b) = 0x1234 + a * b. */
extern char stack_size[];

int OPXMod_Load(int a, int b)
{
    return (int)stack_size + a * b;
}
