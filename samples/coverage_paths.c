/* The coverage sample: an if/else, a loop that runs a known number of times, a switch, a
 * function that is never called and one called from two places. zelkmod run --coverage must
 * find each line's, function's and branch's count exactly. Lines are referred to by number in
 * the tests: append below, never insert. */

static int total;

int twice(int v)
{
    return v * 2;
}

int never_called(int v)
{
    return v - 1;
}

int pick(int v)
{
    int r;
    if (v > 3)
        r = twice(v);
    else
        r = v + 7;
    return r;
}

int kind(int v)
{
    switch (v & 3) {
    case 0:
        return 10;
    case 1:
        return 20;
    case 2:
        return 30;
    default:
        return 40;
    }
}

int OPXMod_Load(int a, int b)
{
    for (int i = 0; i < 5; ++i)
        total += kind(i);
    total += pick(a) + pick(b);
    total += twice(b);
    return total;
}
