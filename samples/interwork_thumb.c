/* The Thumb half of interwork_arm.c's program: called from ARM code, and calling ARM code back. */

int arm_square(int v);

static const int bias[4] = {11, 13, 17, 19};

__attribute__((noinline)) int thumb_scale(int v, int k)
{
    return arm_square(v) * k + bias[k & 3];
}

__attribute__((noinline)) int thumb_sum(const int *values, int count)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum = sum * 3 + values[i];
    return sum;
}

__attribute__((noinline)) int thumb_mix(int v, int k)
{
    return (v ^ arm_square(k & 255)) + thumb_scale(k & 255, 3);
}
