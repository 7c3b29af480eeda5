/* The division-by-zero handlers that libgcc's division functions call: the ARM run-time ABI
 * lets a program define them, and the value a handler returns becomes the quotient. Each call
 * is counted, so that divide.c's result shows that they ran. */

static int calls;

int zero_divisions(void)
{
    return calls;
}

int __aeabi_idiv0(int r)
{
    (void)r;
    ++calls;
    return 0x5A5A;
}

long long __aeabi_ldiv0(long long r)
{
    (void)r;
    ++calls;
    return 0x0BADC0DE;
}
