/* A function pointer in .init_array and a pointer in .data: linked with init_array_data.ld, which
 * puts .init_array first into the output section .data, all of .data takes the type
 * SHT_INIT_ARRAY. OPXMod_Load(a, b) = 42 through the pointer in .data. */
int value = 42;
int *pointer = &value;

static void nothing(void) {}
__attribute__((section(".init_array"), used)) static void (*const at_start)(void) = nothing;

int OPXMod_Load(int a, int b)
{
    return *pointer + (a - a) + (b - b);
}
