/* Loads, stores, calls and allocates through the C library: each round builds a list of 16 heap
 * nodes, copies a name into each, walks the list and frees it. */
#include <stdlib.h>
#include <string.h>

struct node {
    struct node *next;
    int value;
    char name[12];
};

__attribute__((noinline)) static int visit(const struct node *node)
{
    int sum = 0;
    for (; node; node = node->next)
        sum += node->value + node->name[node->value & 7];
    return sum;
}

int OPXMod_Load(int rounds, int seed)
{
    int sum = 0;
    for (int round = 0; round < rounds; ++round) {
        struct node *head = NULL;
        for (int i = 0; i < 16; ++i) {
            struct node *node = malloc(sizeof *node);
            if (!node)
                return -1;
            node->next = head;
            node->value = i * seed + round;
            memcpy(node->name, "abcdefghijk", sizeof node->name);
            head = node;
        }
        sum += visit(head);
        while (head) {
            struct node *next = head->next;
            free(head);
            head = next;
        }
    }
    return sum;
}
