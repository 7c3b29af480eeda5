/* One module, many ways to end and to reach the host; r0 chooses which (see check_runs.sh). */
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Opens a name and says what happened, errno's name included. */
static void try_open(const char *name, const char *mode) {
  FILE *file = fopen(name, mode);
  if (file) {
    printf("%s: opened\n", name);
    fclose(file);
  } else {
    printf("%s: refused, errno %s\n", name, errno == EACCES ? "EACCES" : errno == ENOENT ? "ENOENT" : "other");
  }
}

static int copy_upper(void) {
  FILE *in = fopen("in.txt", "r");
  if (!in) {
    perror("in.txt");
    return 1;
  }
  FILE *out = fopen("sub/out.txt", "w");
  int c, count = 0;
  while ((c = fgetc(in)) != EOF) {
    fputc(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c, out);
    ++count;
  }
  fclose(in);
  fclose(out);
  remove("gone.txt");
  rename("old.txt", "new.txt");
  printf("copied %d bytes\n", count);
  return count;
}

/* The compiler's own trap, as for undefined behaviour it proved. */
__attribute__((noinline)) static void give_up(void) { __builtin_trap(); }

int OPXMod_Load(int scenario, int value) {
  char line[64];
  int lines = 0;
  switch (scenario) {
    case 0:
      printf("hello from %s: %d + %d = %d\n", "the module", 2, value, 2 + value);
      puts("and a line from puts");
      fflush(stdout);
      return 7;
    case 1:
      while (fgets(line, sizeof line, stdin)) printf("%d: %s", ++lines, line);
      exit(lines);
    case 2:
      printf("exiting with %d\n", value);
      fprintf(stderr, "to standard error\n");
      exit(value);
    case 3:
      puts("about to abort");
      abort();
    case 4:
      puts("checking");
      assert(value == 1);
      return 0;
    case 5:
      return copy_upper();
    case 6:
      try_open("/etc/hostname", "r");
      try_open("../outside.txt", "r");
      try_open("sub/../../outside.txt", "w");
      try_open("escape/secret.txt", "r");
      try_open("sub/../in.txt", "r");
      printf("remove: %d, rename: %d\n", remove("../in.txt"), rename("in.txt", "/tmp/in.txt"));
      return 0;
    case 7: {
      /* Differs with the load address: the runs must disagree, in output and in files. */
      printf("entry at %p\n", (void *)OPXMod_Load);
      FILE *where = fopen("where.txt", "w");
      if (where) {
        fprintf(where, "%p\n", (void *)OPXMod_Load);
        fclose(where);
      }
      return 0;
    }
    case 8:
      give_up();
    case 9: {
      /* Time counts instructions from the entry point: the same in every run and in the ELF. */
      volatile int spin = 0;
      for (int i = 0; i < value; ++i) spin += i;
      printf("clock %ld, time %ld\n", (long)clock(), (long)time(NULL));
      return 0;
    }
  }
  return -1;
}
