#ifndef SETTINGS_TOOLS_LISTTYPE_H
#define SETTINGS_TOOLS_LISTTYPE_H

/* Doubly linked lists of owned items. */
typedef struct list_node
{
    struct list_node* prev;
    struct list_node* next;
    void* item;
} list_node_t;

typedef struct
{
    list_node_t* first;
    list_node_t* last;
    int count;
} list_t;

/* Appends at the tail; a null item or list, or no memory, is an assertion failure (-1). */
int AddToList(list_t* list, void* item);
/* Frees every node, and each item through free_item when given. */
void FreeList(list_t* list, void (*free_item)(void*));

#endif
