/* The heap is the same at every load address. With 0 in r0, the module returns the size of the
   largest block that its first malloc gets (HEAP_SIZE less 20 bytes of malloc's own); with 1, a
   sum of where a run of mallocs, reallocs and frees placed their blocks, counted from the first
   block. */
#include <stdint.h>
#include <stdlib.h>

static int largest_block(void) {
  size_t size = MODULE_HEAP_SIZE; /* from the project: the module's HEAP_SIZE */
  void *block;
  while (!(block = malloc(size))) size -= 4;
  free(block);
  return (int)size;
}

static int placements(void) {
  char *first = malloc(100);
  void *blocks[12];
  uintptr_t sum = 0;
  for (int i = 0; i < 12; ++i) {
    blocks[i] = malloc((size_t)(i * 700 + 8));
    if (i % 3 == 0) free(blocks[i / 2]), blocks[i / 2] = malloc(50);
    if (i % 4 == 1) blocks[i] = realloc(blocks[i], 3000);
    sum = sum * 31 + (blocks[i] ? (uintptr_t)((char *)blocks[i] - first) : 1);
  }
  return (int)(sum & 0x7fffffff);
}

int OPXMod_Load(int what, int unused) {
  (void)unused;
  return what == 0 ? largest_block() : placements();
}
