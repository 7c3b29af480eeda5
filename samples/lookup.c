/* A keyword lookup: a table in .rodata of names (pointers to .rodata strings) and handlers
 * (pointers to code), and a linked list in .data whose last node lives in .bss.
 * OPXMod_Load(a, b) looks up the keyword number a and walks the list, so every kind of pointer
 * takes part in the result. */

struct keyword {
    const char *name;
    int (*handler)(int value);
};

struct node {
    struct node *next;
    const struct keyword *key;
    int weight;
};

static int twice(int v) { return 2 * v; }
static int negate(int v) { return -v; }
static int square(int v) { return v * v; }
static int halve(int v) { return v >> 1; }

static const struct keyword keywords[] = {
    {"load", twice},
    {"store", negate},
    {"branch", square},
    {"shift", halve},
};

static struct node tail; /* in .bss: filled in at run time */
static struct node middle = {&tail, &keywords[2], 5};
static struct node head = {&middle, &keywords[0], 7};
struct node *list = &head;
static char buffer[32768]; /* 32 KB of .bss */

__attribute__((noinline, weak)) int name_length(const char *s)
{
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

int OPXMod_Load(int a, int b)
{
    const struct keyword *k = &keywords[a & 3];
    int result = k->handler(b) + name_length(k->name);

    tail.key = &keywords[1];
    tail.weight = buffer[a & 32767] + 11; /* .bss reads zero */
    buffer[a & 32767] = 1;
    for (struct node *n = list; n; n = n->next)
        result = result * 3 + n->weight * n->key->handler(n->weight) + n->key->name[0];
    return result;
}
