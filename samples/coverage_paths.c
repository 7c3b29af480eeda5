/* The coverage sample: an if/else, a loop that runs as often as the first argument says, a
 * switch, a function that is never called and one called from two places. zelkmod run
 * --coverage must find each line's, function's and branch's count exactly; the tests name the
 * lines by number. noipa keeps every function and call as written at -O2 too. */

static int total;

__attribute__((noipa)) int twice(int v)
{
    return v * 2;
}

__attribute__((noipa)) int never_called(int v)
{
    return v - 1;
}

__attribute__((noipa)) int pick(int v)
{
    int r;
    if (v > 3)
        r = twice(v);
    else
        r = v + 7;
    return r;
}

__attribute__((noipa)) int kind(int v)
{
    switch (v & 3) {
    case 0:
        return total;
    case 1:
        return v * 3;
    case 2:
        return total - v;
    default:
        return 40;
    }
}

int OPXMod_Load(int a, int b)
{
    for (int i = 0; i < a; ++i)
        total += kind(i);
    total += pick(a) + pick(b);
    total += twice(b);
    return total;
}
