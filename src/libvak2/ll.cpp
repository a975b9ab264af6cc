/*
 * Keeps records in order in a doubly linked list that owns a heap copy of each one. Public inserts
 * build a node with make_node and hook it in with link_after; deletes go through unlink_node and
 * then free_node. Those two link helpers keep head, tail, count and both neighbour links in step,
 * and moves reuse them without copying the record. Merges splice whole chains directly. There is
 * no locking here, so callers that share a list between threads must serialise access themselves.
 */
#include "ll.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"

namespace {

LL_NODE *make_node(const void *data, size_t sd)
{
    LL_NODE *nd = (LL_NODE *)calloc(1, sizeof(LL_NODE));
    if (!VAK_CHECK(nd != NULL))
        return NULL;
    // A zero-length record still gets one byte, because calloc may return null for size 0 and that
    // would look like a failed allocation.
    nd->data = calloc(1, sd ? sd : 1);
    if (!VAK_CHECK(nd->data != NULL)) {
        free(nd);
        return NULL;
    }
    memcpy(nd->data, data, sd);
    return nd;
}

void free_node(LL_NODE *nd)
{
    free(nd->data);
    free(nd);
}

// Trusts that nd belongs to this list: with a node of another list, the wrong head, tail or count
// would change. The node itself is not freed, so it can be linked again.
void unlink_node(LL_TYPE *list, LL_NODE *nd)
{
    if (nd->prev)
        nd->prev->next = nd->next;
    else
        list->head = nd->next;
    if (nd->next)
        nd->next->prev = nd->prev;
    else
        list->tail = nd->prev;
    nd->next = nd->prev = NULL;
    list->count--;
}

// Links nd after cur, or at the head when cur is null.
void link_after(LL_TYPE *list, LL_NODE *cur, LL_NODE *nd)
{
    nd->prev = cur;
    // The old successor must be read before cur->next or the head is overwritten below, or the
    // rest of the chain would be lost.
    nd->next = cur ? cur->next : list->head;
    if (nd->next)
        nd->next->prev = nd;
    else
        list->tail = nd;
    if (cur)
        cur->next = nd;
    else
        list->head = nd;
    list->count++;
}

} // namespace

// Frees nothing, so on a filled list it drops the nodes without releasing them; LL_clear is the
// call that releases.
void LL_init(LL_TYPE *list)
{
    if (!VAK_CHECK_NOERR(list != NULL))
        return;
    list->head = list->tail = NULL;
    list->count = 0;
}

void LL_clear(LL_TYPE *list)
{
    if (!VAK_CHECK_NOERR(list != NULL))
        return;
    LL_NODE *nd = list->head;
    while (nd) {
        LL_NODE *next = nd->next;
        free_node(nd);
        nd = next;
    }
    LL_init(list);
}

LL_NODE *LL_insert_after(LL_TYPE *list, LL_NODE *cur, const void *data, size_t sd)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(data != NULL))
        return NULL;
    LL_NODE *nd = make_node(data, sd);
    // In an empty list the tail is null too, and link_after then makes the node the head as well
    // as the tail.
    if (nd)
        link_after(list, cur ? cur : list->tail, nd);
    return nd;
}

LL_NODE *LL_insert_before(LL_TYPE *list, LL_NODE *cur, const void *data, size_t sd)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(data != NULL))
        return NULL;
    LL_NODE *nd = make_node(data, sd);
    // When cur is the head its prev is null, which link_after takes as "put at the head".
    if (nd)
        link_after(list, cur ? cur->prev : NULL, nd);
    return nd;
}

LL_NODE *LL_insert_tail(LL_TYPE *list, const void *data, size_t sd)
{
    return LL_insert_after(list, NULL, data, sd);
}

LL_NODE *LL_insert_head(LL_TYPE *list, const void *data, size_t sd)
{
    return LL_insert_before(list, NULL, data, sd);
}

// The node and its record are gone afterwards, so pointers the caller kept to either are dangling.
void LL_delete_specfic(LL_TYPE *list, LL_NODE *nd)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(nd != NULL))
        return;
    unlink_node(list, nd);
    free_node(nd);
}

void LL_delete_head(LL_TYPE *list)
{
    if (VAK_CHECK_NOERR(list != NULL) && list->head)
        LL_delete_specfic(list, list->head);
}

void LL_delete_tail(LL_TYPE *list)
{
    if (VAK_CHECK_NOERR(list != NULL) && list->tail)
        LL_delete_specfic(list, list->tail);
}

void LL_selective_delete(LL_TYPE *list, LL_func_bool_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return;
    LL_NODE *nd = list->head;
    while (nd) {
        // Saved first because the node may be freed below. The callback must therefore not delete
        // the following node itself.
        LL_NODE *next = nd->next;
        if (cb(nd->data, param))
            LL_delete_specfic(list, nd);
        nd = next;
    }
}

void LL_transverse_forwards(LL_TYPE *list, LL_func_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return;
    // The next link is read after the callback returns, so a record the callback appends at the
    // tail is visited in the same pass.
    for (LL_NODE *nd = list->head; nd; nd = nd->next)
        cb(nd->data, param);
}

void LL_transverse_backwards(LL_TYPE *list, LL_func_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return;
    for (LL_NODE *nd = list->tail; nd; nd = nd->prev)
        cb(nd->data, param);
}

// TRUE from the callback means "go on". Null comes back for an empty list as well as for no match.
LL_NODE *LL_transverse_until_forwards(LL_TYPE *list, LL_func_bool_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return NULL;
    for (LL_NODE *nd = list->head; nd; nd = nd->next)
        if (!cb(nd->data, param))
            return nd;
    return NULL;
}

LL_NODE *LL_transverse_until_backwards(LL_TYPE *list, LL_func_bool_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return NULL;
    for (LL_NODE *nd = list->tail; nd; nd = nd->prev)
        if (!cb(nd->data, param))
            return nd;
    return NULL;
}

// Visits the whole ring once from start: with A B C D and start C the order is C D A B. The start
// node must be in this list, or the second loop never meets it and runs to the end.
void LL_transverse_forwards_loop(LL_TYPE *list, LL_NODE *start, LL_func_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return;
    if (!start) {
        LL_transverse_forwards(list, cb, param);
        return;
    }
    for (LL_NODE *nd = start; nd; nd = nd->next)
        cb(nd->data, param);
    for (LL_NODE *nd = list->head; nd && nd != start; nd = nd->next)
        cb(nd->data, param);
}

void LL_transverse_backwards_loop(LL_TYPE *list, LL_NODE *start, LL_func_single cb, void *param)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cb != NULL))
        return;
    if (!start) {
        LL_transverse_backwards(list, cb, param);
        return;
    }
    for (LL_NODE *nd = start; nd; nd = nd->prev)
        cb(nd->data, param);
    for (LL_NODE *nd = list->tail; nd && nd != start; nd = nd->prev)
        cb(nd->data, param);
}

// Swaps cur with its successor: in A B C, moving A takes B as the anchor and gives B A C. The tail
// stays where it is.
void LL_move_forward(LL_TYPE *list, LL_NODE *cur)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cur != NULL) || !cur->next)
        return;
    LL_NODE *next = cur->next;
    unlink_node(list, cur);
    link_after(list, next, cur);
}

void LL_move_backward(LL_TYPE *list, LL_NODE *cur)
{
    if (!VAK_CHECK_NOERR(list != NULL) || !VAK_CHECK_NOERR(cur != NULL) || !cur->prev)
        return;
    // Taken before unlinking clears cur's links. In A B C, moving C anchors on A and gives A C B;
    // moving B finds null here and becomes the head.
    LL_NODE *before = cur->prev->prev;
    unlink_node(list, cur);
    link_after(list, before, cur);
}

// Relinks without copying, so a dest of 2 and a source of 3 give a count of 5. Source's own fields
// are left as they were, so both lists refer to the same nodes until it is reset. Merging a list
// into itself is refused because it would tie the tail to the head in an endless ring.
void LL_merge_list_back(LL_TYPE *dest, LL_TYPE *source)
{
    if (!VAK_CHECK_NOERR(dest != NULL) || !VAK_CHECK_NOERR(source != NULL) || !source->head || dest == source)
        return;
    if (dest->tail) {
        dest->tail->next = source->head;
        source->head->prev = dest->tail;
    } else {
        dest->head = source->head;
    }
    dest->tail = source->tail;
    dest->count += source->count;
}

void LL_merge_list_front(LL_TYPE *dest, LL_TYPE *source)
{
    if (!VAK_CHECK_NOERR(dest != NULL) || !VAK_CHECK_NOERR(source != NULL) || !source->head || dest == source)
        return;
    if (dest->head) {
        // Source keeps its own order ahead of dest: X Y merged in front of A B gives X Y A B.
        source->tail->next = dest->head;
        dest->head->prev = source->tail;
    } else {
        dest->tail = source->tail;
    }
    dest->head = source->head;
    dest->count += source->count;
}
