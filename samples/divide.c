/* Division of every kind that GCC hands to its support library, libgcc, on ARMv5TE (and on
 * ARMv7-A without a divide unit): 32-bit and 64-bit, signed and unsigned, quotients and
 * remainders. A divisor of zero (b = 0) runs libgcc's division-by-zero path, which ends in the
 * handlers of divide_zero.c; their values become the quotients. Linked with -lgcc after the
 * objects; on ARMv5TE Thumb, libgcc's ARM code reaches the handlers through linker stubs. */

typedef long long s64;
typedef unsigned long long u64;

int history[1024]; /* .bss, where the relocation table goes */
static const char tag[] = "divide";
const char *tag_ptr = tag;
int zero_divisions(void);

/* Kept out of line, and keeping each step in .bss. */
__attribute__((noinline)) static unsigned mix(unsigned h, unsigned v)
{
    history[h & 1023] = (int)v;
    return (h ^ v) * 16777619u;
}

int OPXMod_Load(int a, int b)
{
    unsigned h = 2166136261u;
    s64 la = (s64)a * 1000003 - 7, lb = (s64)b * 3;
    u64 ua = (u64)(unsigned)a << 21 | 12345, ub = (u64)(unsigned)b;
    h = mix(h, (unsigned)(a / b));
    h = mix(h, (unsigned)a / (unsigned)b);
    s64 lq = la / lb;
    u64 uq = ua / ub;
    h = mix(h, (unsigned)lq);
    h = mix(h, (unsigned)(lq >> 32));
    h = mix(h, (unsigned)uq);
    h = mix(h, (unsigned)(uq >> 32));
    /* After a division by zero the remainders are not defined. */
    if (b != 0) {
        h = mix(h, (unsigned)(a % b));
        h = mix(h, (unsigned)a % (unsigned)b);
        h = mix(h, (unsigned)(la % lb));
        h = mix(h, (unsigned)(la % lb >> 32));
        h = mix(h, (unsigned)(ua % ub));
    }
    h = mix(h, (unsigned)zero_divisions());
    h = mix(h, (unsigned char)tag_ptr[b & 3]);
    return (int)h;
}
