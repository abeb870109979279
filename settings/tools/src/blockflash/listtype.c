#include "listtype.h"

#include "bf_log.h"

#include <stdlib.h>

#define LIST_ASSERT(cond)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            bf_log(BF_ERROR, "ERROR:\tassertion failed: %s (%s:%d)\n", #cond, "listtype", __LINE__);                   \
            return -1;                                                                                                 \
        }                                                                                                              \
    } while (0)

int AddToList(list_t* list, void* item)
{
    LIST_ASSERT(item != NULL);
    LIST_ASSERT(list != NULL);
    list_node_t* NewEl = calloc(1, sizeof *NewEl);
    LIST_ASSERT(NewEl != NULL);
    NewEl->item = item;
    NewEl->prev = list->last;
    if (list->last)
        list->last->next = NewEl;
    else
        list->first = NewEl;
    list->last = NewEl;
    ++list->count;
    return 0;
}

void FreeList(list_t* list, void (*free_item)(void*))
{
    if (!list)
        return;
    list_node_t* n = list->first;
    while (n)
    {
        list_node_t* const next = n->next;
        if (free_item)
            free_item(n->item);
        free(n);
        n = next;
    }
    list->first = list->last = NULL;
    list->count = 0;
}
