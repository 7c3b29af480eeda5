/* The smallest module project: OPXMod_Load(a, b) writes a * b - 3 as text into a buffer from the
 * heap and reads it back, so 5 and 9 give 42. */
#include <stdio.h>
#include <stdlib.h>
#include <zelk_runtime.h>

int OPXMod_Load(int a, int b)
{
    zelk_run_constructors();
    char *text = malloc(32);
    if (!text)
        return -1;
    snprintf(text, 32, "%d", a * b - 3);
    int result = (int)strtol(text, NULL, 10);
    free(text);
    return result;
}
