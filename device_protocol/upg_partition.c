/* Partition list text: "size[@start](name)" entries separated by ",".
 * The text may come from a device, so parsing is bounded: it never reads
 * past the terminating NUL, never writes past a node's name, and walks the
 * list in a loop rather than by recursion. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillink_private.h"

/* Parses one entry at *p into a new node starting at start; NULL when the
 * entry is invalid or memory runs out. */
static upg_partition *parse_entry(const char **p, uint64_t start)
{
    const char *s = *p;
    upg_partition *node;
    size_t len = 0;

    node = (upg_partition *)calloc(1, sizeof *node);
    if (!node)
        return NULL;
    node->start = start;

    if (*s == '-') {
        node->size = 0;
        s++;
    } else if (*s == 's') {
        const char *colon = strchr(s, ':');
        s = colon ? colon + 1 : s + strlen(s);
        node->size = upg_parse_ullong(s, &s, 10);
    } else {
        node->size = upg_parse_size64(s, &s, 0);
    }
    if (*s == '@')
        node->start = upg_parse_size64(s + 1, &s, 0);
    if (*s != '(') {
        upg_error("orvupg_new_partition", "Partition name should be next of size.\n");
        free(node);
        return NULL;
    }
    s++;
    while (s[len] != '\0' && s[len] != ')')
        len++;
    if (s[len] != ')') {
        upg_error("orvupg_new_partition", "Partition name is not closed.\n");
        free(node);
        return NULL;
    }
    /* The field holds 32 characters; a longer name is cut to them. */
    memcpy(node->name, s, len < UPG_PART_NAME_LEN ? len : UPG_PART_NAME_LEN);
    *p = s + len + 1;
    upg_verbose("orvupg_new_partition", "Part %.*s: start %u size %u\n", UPG_PART_NAME_LEN, node->name,
                (unsigned)node->start, (unsigned)node->size);
    return node;
}

upg_partition *orvupg_new_partition(const char *text, uint64_t start)
{
    upg_partition *head = NULL;
    upg_partition **tail = &head;
    const char *p = text;

    if (!text)
        return NULL;
    for (;;) {
        upg_partition *node = parse_entry(&p, start);
        if (!node)
            break;
        *tail = node;
        tail = &node->next;
        if (*p != ',')
            break;
        p++;
        start = node->start + node->size;
    }
    return head;
}

upg_partition *orvupg_free_partitions(upg_partition *list)
{
    while (list) {
        upg_partition *next = list->next;
        free(list);
        list = next;
    }
    return NULL;
}
