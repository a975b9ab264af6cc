// The configuration tree and its file: one setting a line, a path of names
// separated by ';', a comma and the value. Names match case-insensitively
// and children are kept sorted by UTIL_strcasecmp.
#pragma once

#include <cstddef>
#include <cstdio>

#include "consts.h"

typedef struct CONF_node_s {
    char *name;
    char *value; // null unless set non-empty
    struct CONF_node_s **children;
    size_t n_children;
    char *comment; // from a '!' in the line that set the value
} CONF_node;

CONF_node *CONF_alloc(void);
void CONF_free(CONF_node *root);
// Loads "etc/vak.conf" under $VAK2; null when it cannot be opened.
CONF_node *CONF_get_default(void);
void CONF_load(CONF_node *root, FILE *f);
void CONF_write(CONF_node *root, FILE *f);

// Texts returned point into the tree: valid until the node is set again or
// the tree is freed.
const char *CONF_lookup(CONF_node *root, const char *path);
CONF_node *CONF_lookup_tree(CONF_node *root, const char *path);
// The path as components, ended by a null pointer.
const char *CONF_lookup_va(CONF_node *root, ...) __attribute__((sentinel));
CONF_node *CONF_lookup_tree_va(CONF_node *root, ...) __attribute__((sentinel));

// A null or empty value removes the node's value (the node stays).
void CONF_set(CONF_node *root, const char *path, const char *value);
void CONF_set_va(CONF_node *root, const char *value, ...) __attribute__((sentinel));

