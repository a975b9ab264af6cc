/*
 * Drives the doubly linked list through its inserts, deletes, walks, moves and merges and checks
 * the contents after the changes. expect_list is the common check: it reads the list in both
 * directions through walk callbacks and compares contents, count and end pointers with the wanted
 * numbers, so a broken back link shows even when the forward order is right. Nodes hold copies of
 * the ints passed in, and a merge hands nodes over to the receiving list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ll.h"
#include "stderr_capture.h"

namespace {

std::vector<int> forwards(LL_TYPE *l)
{
    std::vector<int> v;
    // The lambda captures nothing so that it converts to a plain function pointer; the vector
    // reaches it through the last argument.
    LL_transverse_forwards(l, [](void *d, void *p) { ((std::vector<int> *)p)->push_back(*(int *)d); }, &v);
    return v;
}

// Walks both directions and checks the links agree with head, tail and count.
void expect_list(LL_TYPE *l, const std::vector<int> &want)
{
    EXPECT_EQ(forwards(l), want);
    std::vector<int> back;
    LL_transverse_backwards(l, [](void *d, void *p) { ((std::vector<int> *)p)->push_back(*(int *)d); }, &back);
    EXPECT_EQ(std::vector<int>(back.rbegin(), back.rend()), want);
    EXPECT_EQ(l->count, (int)want.size());
    EXPECT_EQ(l->head == nullptr, want.empty());
    EXPECT_EQ(l->tail == nullptr, want.empty());
    if (l->head) {
        EXPECT_EQ(l->head->prev, nullptr);
        EXPECT_EQ(l->tail->next, nullptr);
    }
}

LL_NODE *add(LL_TYPE *l, int v)
{
    return LL_insert_tail(l, &v, sizeof v);
}

} // namespace

TEST(List, InsertKeepsPrivateCopiesInOrder)
{
    LL_TYPE l;
    LL_init(&l);
    int v = 1;
    LL_NODE *one = LL_insert_tail(&l, &v, sizeof v);
    EXPECT_EQ(l.head, one);
    EXPECT_EQ(l.tail, one);
    v = 99; // the list holds its own copy
    expect_list(&l, {1});

    int x = 0;
    x = 0, LL_insert_head(&l, &x, sizeof x);
    // Without a node, LL_insert_after appends at the tail and LL_insert_before puts the value at
    // the head. From 0, 1 the list becomes 0, 1, 5 and then -1, 0, 1, 5.
    x = 5, LL_insert_after(&l, nullptr, &x, sizeof x);
    x = -1, LL_insert_before(&l, nullptr, &x, sizeof x);
    x = 2, LL_insert_after(&l, one, &x, sizeof x);
    x = 3, LL_insert_before(&l, l.tail, &x, sizeof x);
    expect_list(&l, {-1, 0, 1, 2, 3, 5});

    LL_delete_head(&l);
    LL_delete_tail(&l);
    LL_delete_specfic(&l, one);
    expect_list(&l, {0, 2, 3});
    LL_clear(&l);
    expect_list(&l, {});
    LL_delete_head(&l);
    LL_delete_tail(&l);
    expect_list(&l, {});

    // Taking out the sole node must clear both head and tail.
    add(&l, 7);
    LL_delete_head(&l);
    expect_list(&l, {});
}

TEST(List, SelectiveDeleteAndFind)
{
    struct Case {
        int modulo; // delete values divisible by it
        std::vector<int> want;
    };
    // The three cases delete some nodes including the tail, all of them, and none.
    const Case cases[] = {{2, {1, 3, 5}}, {1, {}}, {7, {1, 2, 3, 4, 5, 6}}};
    for (const Case &c : cases) {
        LL_TYPE l;
        LL_init(&l);
        for (int i = 1; i <= 6; i++)
            add(&l, i);
        int m = c.modulo;
        LL_selective_delete(&l, [](void *d, void *p) -> BOOL { return *(int *)d % *(int *)p == 0; }, &m);
        expect_list(&l, c.want);
        LL_clear(&l);
    }

    LL_TYPE l;
    LL_init(&l);
    for (int i = 1; i <= 4; i++)
        add(&l, i * 10);
    // The walk goes on while the callback returns TRUE and gives back the first node for which it
    // is FALSE: with 25, the values 10 and 20 pass and 30 stops it. Backwards 40 and 30 pass and
    // 20 stops it.
    auto not_ge = [](void *d, void *p) -> BOOL { return *(int *)d < *(int *)p; };
    int want = 25;
    LL_NODE *nd = LL_transverse_until_forwards(&l, not_ge, &want);
    ASSERT_NE(nd, nullptr);
    EXPECT_EQ(*(int *)nd->data, 30);
    auto not_le = [](void *d, void *p) -> BOOL { return *(int *)d > *(int *)p; };
    nd = LL_transverse_until_backwards(&l, not_le, &want);
    ASSERT_NE(nd, nullptr);
    EXPECT_EQ(*(int *)nd->data, 20);
    want = 100;
    EXPECT_EQ(LL_transverse_until_forwards(&l, not_ge, &want), nullptr);
    LL_clear(&l);
}

TEST(List, LoopsMovesAndMerges)
{
    LL_TYPE l;
    LL_init(&l);
    LL_NODE *n[4];
    for (int i = 0; i < 4; i++)
        n[i] = add(&l, i);
    std::vector<int> seen;
    auto push = [](void *d, void *p) { ((std::vector<int> *)p)->push_back(*(int *)d); };
    LL_transverse_forwards_loop(&l, n[2], push, &seen);
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 0, 1}));
    seen.clear();
    LL_transverse_backwards_loop(&l, n[1], push, &seen);
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 3, 2}));
    seen.clear();
    // A null start node means the head.
    LL_transverse_forwards_loop(&l, nullptr, push, &seen);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));

    LL_move_forward(&l, n[0]);
    expect_list(&l, {1, 0, 2, 3});
    LL_move_forward(&l, n[3]); // already last
    LL_move_backward(&l, n[3]);
    expect_list(&l, {1, 0, 3, 2});
    LL_move_backward(&l, n[1]); // already first
    LL_move_forward(&l, n[3]);
    expect_list(&l, {1, 0, 2, 3});

    LL_TYPE other, empty;
    LL_init(&other);
    LL_init(&empty);
    add(&other, 8);
    add(&other, 9);
    // The nodes now belong to l, so other is reset with LL_init; LL_clear would free nodes that l
    // still holds.
    LL_merge_list_back(&l, &other);
    LL_init(&other);
    expect_list(&l, {1, 0, 2, 3, 8, 9});
    add(&other, -2);
    add(&other, -1);
    LL_merge_list_front(&l, &other);
    LL_init(&other);
    expect_list(&l, {-2, -1, 1, 0, 2, 3, 8, 9});
    // empty takes over all the nodes, so clearing it at the end frees them once.
    LL_merge_list_front(&empty, &l);
    LL_init(&l);
    expect_list(&empty, {-2, -1, 1, 0, 2, 3, 8, 9});
    LL_clear(&empty);
}

TEST(List, NullArgumentsAreReportedAndIgnored)
{
    std::string err = capture_stderr([] {
        int v = 1;
        EXPECT_EQ(LL_insert_tail(nullptr, &v, sizeof v), nullptr);
        LL_clear(nullptr);
        LL_TYPE l;
        LL_init(&l);
        EXPECT_EQ(LL_insert_head(&l, nullptr, 4), nullptr);
        LL_delete_specfic(&l, nullptr);
        EXPECT_EQ(l.count, 0);
    });
    // The position in ll.cpp is left out of the match, so only the wording of the failed
    // conditions counts.
    EXPECT_NE(err.find("PREINIT: assertion failed (ll.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("): list != NULL\n"), std::string::npos) << err;
    EXPECT_NE(err.find("): data != NULL\n"), std::string::npos) << err;
    EXPECT_NE(err.find("): nd != NULL\n"), std::string::npos) << err;
}
