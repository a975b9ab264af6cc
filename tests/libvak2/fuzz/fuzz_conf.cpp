// The configuration reader under libFuzzer: arbitrary text loaded as a
// file, then the tree walked. Every node must be found again by its own
// path (in any case), children must stay sorted and unique, and what the
// writer gives must read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf.h"
#include "fuzz_check.h"
#include "util.h"

namespace {

CONF_node *load(const void *data, size_t size)
{
    CONF_node *root = CONF_alloc();
    FILE *f = fmemopen(const_cast<void *>(data), size, "r");
    if (f != NULL) {
        CONF_load(root, f);
        fclose(f);
    }
    return root;
}

void fail(const char *what, const std::string &path)
{
    fprintf(stderr, "fuzz check: %s at \"%s\"\n", what, path.c_str());
    abort();
}

void walk(CONF_node *root, CONF_node *n, const std::string &path)
{
    if (n->value != NULL && n->value[0] == '\0')
        fail("empty value kept", path);
    if (!path.empty()) {
        if (CONF_lookup_tree(root, path.c_str()) != n)
            fail("node not found by its path", path);
        if (CONF_lookup(root, path.c_str()) != n->value)
            fail("value not found by its path", path);
        // Names match in any case, and blanks and ';' runs do not count.
        std::string other;
        for (char c : path)
            other += c == ';' ? std::string(" ;; ") : std::string(1, c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c);
        if (CONF_lookup_tree(root, other.c_str()) != n)
            fail("node not found by its path in capitals", other);
    }
    for (size_t i = 0; i < n->n_children; i++) {
        CONF_node *c = n->children[i];
        if (c->name[0] == '\0' || strpbrk(c->name, ";,#! \t\r\n") != NULL)
            fail("name the path cleaning cannot give", path + ";" + c->name);
        if (i > 0 && UTIL_strcasecmp(n->children[i - 1]->name, c->name) >= 0)
            fail("children out of order or doubled", path + ";" + c->name);
        walk(root, c, path.empty() ? c->name : path + ";" + c->name);
    }
}

// The same names and values, node for node (comments are not written).
void same(CONF_node *a, CONF_node *b, const std::string &path)
{
    if ((a->value == NULL) != (b->value == NULL) || (a->value != NULL && strcmp(a->value, b->value) != 0))
        fail("value changed by writing and reading back", path);
    if (a->n_children != b->n_children)
        fail("children changed by writing and reading back", path);
    for (size_t i = 0; i < a->n_children; i++) {
        if (strcmp(a->children[i]->name, b->children[i]->name) != 0)
            fail("name changed by writing and reading back", path);
        same(a->children[i], b->children[i], path + ";" + a->children[i]->name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CONF_node *root = load(data, size);
    walk(root, root, "");
    // Any text is a key to look up.
    std::string key((const char *)data, size);
    const char *v = CONF_lookup(root, key.c_str());
    if (v != NULL && v[0] == '\0')
        fail("empty value found", key);
    char *text = NULL;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    if (out != NULL) {
        CONF_write(root, out);
        fclose(out);
        CONF_node *again = load(text, len);
        same(root, again, "");
        CONF_free(again);
        free(text);
    }
    CONF_free(root);
    return 0;
}
