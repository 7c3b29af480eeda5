/* Recursion as deep as its first argument, each call with a frame of its own: at a depth of
 * 10,000 it needs some 400 KB of stack, more than zelkmod run gives by default. Its .bss is one
 * word, shorter than the relocation table that the pointers below make. */

static const int steps[4] = {1, 2, 3, 4};
const int *steps_ptr = steps;
static int bias = 7;
int *bias_ptr = &bias;
int deepest; /* the .bss */

/* The volatile frame keeps every call's frame on the stack, and the addition after the call
 * keeps the recursion from becoming a loop. */
__attribute__((noinline)) int descend(int depth)
{
    volatile int frame[6];
    frame[0] = steps_ptr[depth & 3];
    if (depth == 0) {
        deepest = frame[0];
        return *bias_ptr;
    }
    return descend(depth - 1) + frame[0];
}

int OPXMod_Load(int a, int b)
{
    return descend(a) + b + deepest;
}
