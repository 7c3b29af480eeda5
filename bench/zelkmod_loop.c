/* The program of the zelkmod run benchmark: OPXMod_Load(n, seed) runs n rounds of calls through
 * a table of function pointers in .rodata over a scratch array in .bss, so that the emulator
 * meets short blocks, calls, returns and memory traffic as in a module's real work. */

typedef unsigned (*step_fn)(unsigned x, unsigned i);

static unsigned mix(unsigned x, unsigned i) { return (x ^ (x >> 7)) + i * 2654435761u; }
static unsigned fold(unsigned x, unsigned i) { return (x << 3) - x + (i & 15); }
static unsigned turn(unsigned x, unsigned i) { return (x >> 5) | (x << 27) | i; }
static unsigned pick(unsigned x, unsigned i) { return x & 1 ? x + i : x - i; }

static const step_fn steps[4] = {mix, fold, turn, pick};
static unsigned scratch[256];

int OPXMod_Load(int n, int seed)
{
    unsigned x = (unsigned)seed;
    for (int i = 0; i < n; ++i) {
        x = steps[x & 3](x, (unsigned)i);
        scratch[i & 255] += x;
        x += scratch[(x >> 3) & 255];
    }
    return (int)x;
}
