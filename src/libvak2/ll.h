// Doubly linked list. Every insert stores a private copy of the caller's
// record; the list frees the record (only the record) with its node.
#pragma once

#include <cstddef>

#include "consts.h"

typedef struct LL_NODEs {
    void *data;
    struct LL_NODEs *next;
    struct LL_NODEs *prev;
} LL_NODE;

typedef struct {
    LL_NODE *head;
    LL_NODE *tail;
    int count;
} LL_TYPE;

typedef void (*LL_func_single)(void *data, void *param);
typedef BOOL (*LL_func_bool_single)(void *data, void *param);

void LL_init(LL_TYPE *list);
void LL_clear(LL_TYPE *list);

LL_NODE *LL_insert_tail(LL_TYPE *list, const void *data, size_t sd);
LL_NODE *LL_insert_head(LL_TYPE *list, const void *data, size_t sd);
// A null cur inserts at the tail (after) or the head (before).
LL_NODE *LL_insert_after(LL_TYPE *list, LL_NODE *cur, const void *data, size_t sd);
LL_NODE *LL_insert_before(LL_TYPE *list, LL_NODE *cur, const void *data, size_t sd);

void LL_delete_specfic(LL_TYPE *list, LL_NODE *nd);
void LL_delete_head(LL_TYPE *list);
void LL_delete_tail(LL_TYPE *list);
void LL_selective_delete(LL_TYPE *list, LL_func_bool_single cb, void *param);

// The callback must not delete the node it is given.
void LL_transverse_forwards(LL_TYPE *list, LL_func_single cb, void *param);
void LL_transverse_backwards(LL_TYPE *list, LL_func_single cb, void *param);
// "Find": the first node at which cb returns FALSE, or null.
LL_NODE *LL_transverse_until_forwards(LL_TYPE *list, LL_func_bool_single cb, void *param);
LL_NODE *LL_transverse_until_backwards(LL_TYPE *list, LL_func_bool_single cb, void *param);
void LL_transverse_forwards_loop(LL_TYPE *list, LL_NODE *start, LL_func_single cb, void *param);
void LL_transverse_backwards_loop(LL_TYPE *list, LL_NODE *start, LL_func_single cb, void *param);

void LL_move_forward(LL_TYPE *list, LL_NODE *cur);
void LL_move_backward(LL_TYPE *list, LL_NODE *cur);

// Source's nodes move to dest; afterwards reset source with LL_init, never
// LL_clear.
void LL_merge_list_back(LL_TYPE *dest, LL_TYPE *source);
void LL_merge_list_front(LL_TYPE *dest, LL_TYPE *source);
