/*
 * Parses settings into a tree of named nodes, answers lookups by path and writes the tree back as
 * text. Loading hands each usable line to CONF_set, so settings from a file and from callers
 * follow the same route: the path is cleaned, then walked name by name from the root. Lookups and
 * sets share find_child, whose binary search works only because set_parsed inserts each new child
 * at its sorted place. A node owns its strings and its children, and CONF_free on the root
 * releases them all.
 */
#include "conf.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "util.h"

namespace {

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Binary search of one node's children; *idx is the match or, when there is
// none, the sorted place for the name.
bool find_child(CONF_node *node, const char *name, size_t *idx)
{
    // The match, if there is one, lies in [lo, hi), and hi may be one past the last child. With no
    // children the loop is skipped and the insertion place is 0.
    size_t lo = 0, hi = node->n_children;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = UTIL_strcasecmp(node->children[mid]->name, name);
        if (c == 0) {
            *idx = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *idx = lo;
    return false;
}

// A copy of the path without white space and '!', ';' runs collapsed and
// no ';' at either end. Null when nothing is left.
char *clean_path(const char *path)
{
    if (!path)
        return NULL;
    // Characters are only dropped, never added, so the input's length plus the terminator is
    // enough.
    char *out = (char *)malloc(strlen(path) + 1);
    if (!VAK_CHECK(out != NULL))
        return NULL;
    size_t n = 0;
    for (const char *p = path; *p; p++) {
        // White space goes from inside names too, and before the ';' test, so "a b; ;c" becomes
        // "ab;c".
        if (is_space(*p) || *p == '!')
            continue;
        if (*p == ';' && (n == 0 || out[n - 1] == ';'))
            continue;
        out[n++] = *p;
    }
    // Runs are already collapsed, so at most one ';' can be left at the end and one step back is
    // enough.
    if (n > 0 && out[n - 1] == ';')
        n--;
    out[n] = 0;
    if (n == 0) {
        free(out);
        return NULL;
    }
    return out;
}

char *join_va(va_list ap)
{
    // The arguments are walked twice, once to measure and once to copy. Reading them uses up a
    // va_list, so the measuring pass takes its own copy.
    va_list aq;
    va_copy(aq, ap);
    // One byte for the terminator, then each component's length plus one for a separator: "ab" and
    // "c" reserve 6 bytes, and "ab;c" with its zero takes 5.
    size_t total = 1;
    for (const char *c = va_arg(aq, const char *); c; c = va_arg(aq, const char *))
        total += strlen(c) + 1;
    va_end(aq);
    char *joined = (char *)malloc(total);
    if (!VAK_CHECK(joined != NULL))
        return NULL;
    size_t n = 0;
    for (const char *c = va_arg(ap, const char *); c; c = va_arg(ap, const char *)) {
        if (n > 0)
            joined[n++] = ';';
        size_t l = strlen(c);
        memcpy(joined + n, c, l);
        n += l;
    }
    joined[n] = 0;
    // Cleaning the joined text gives components the same rules as a whole path: empty ones vanish,
    // and one that holds ';' itself becomes several levels.
    char *clean = clean_path(joined);
    free(joined);
    return clean;
}

// The text in clean is cut up by strtok_r, so the caller must pass a private copy and can only
// free it afterwards. The first name not found turns node null and ends the walk. The node
// returned still belongs to the tree.
CONF_node *lookup_parsed_tree(CONF_node *root, char *clean)
{
    CONF_node *node = root;
    for (char *save = NULL, *name = strtok_r(clean, ";", &save); name && node; name = strtok_r(NULL, ";", &save)) {
        size_t idx;
        node = find_child(node, name, &idx) ? node->children[idx] : NULL;
    }
    return node;
}

CONF_node *new_node(const char *name)
{
    CONF_node *n = (CONF_node *)calloc(1, sizeof(CONF_node));
    if (!VAK_CHECK(n != NULL))
        return NULL;
    n->name = strdup(name);
    if (!VAK_CHECK(n->name != NULL)) {
        free(n);
        return NULL;
    }
    return n;
}

// The file cannot hold a name with ',' (the path ends at the first one) or
// '#' (a line is cut there), nor a value with '#' or a line break: such a
// setting would read back as another one, so it is refused.
bool fits_the_file(const char *clean, const char *value)
{
    if (strpbrk(clean, ",#")) {
        VAK_NOTE("Configuration path \"%s\" holds ',' or '#', which its file cannot keep; not set", clean);
        return false;
    }
    if (value && strpbrk(value, "#\n")) {
        VAK_NOTE("Configuration value of \"%s\" holds '#' or a line break, which its file cannot keep; not set",
                 clean);
        return false;
    }
    return true;
}

void set_parsed(CONF_node *root, char *clean, const char *value)
{
    // This comes before the walk, both because strtok_r would cut the path and because a refused
    // setting must not leave new nodes behind.
    if (!fits_the_file(clean, value))
        return;
    CONF_node *node = root;
    for (char *save = NULL, *name = strtok_r(clean, ";", &save); name; name = strtok_r(NULL, ";", &save)) {
        size_t idx;
        if (find_child(node, name, &idx)) {
            node = node->children[idx];
            continue;
        }
        CONF_node **grown =
            (CONF_node **)realloc(node->children, (node->n_children + 1) * sizeof(CONF_node *));
        if (!VAK_CHECK(grown != NULL))
            return;
        // The old array may be gone after realloc, so the new pointer is stored at once. If
        // new_node then fails, n_children is unchanged and the extra slot is simply not counted.
        node->children = grown;
        CONF_node *child = new_node(name);
        if (!child)
            return;
        // Opens a gap at the place find_child gave, which keeps the children sorted: with idx 1 of
        // 3 children, two pointers move up.
        memmove(grown + idx + 1, grown + idx, (node->n_children - idx) * sizeof(CONF_node *));
        grown[idx] = child;
        node->n_children++;
        node = child;
    }
    char *copy = NULL;
    if (value && value[0]) {
        copy = strdup(value);
        if (!VAK_CHECK(copy != NULL))
            return;
    }
    // The old text is freed only after the new one is copied. A failed copy thus keeps the old
    // value, and the value passed in may be the node's own text.
    free(node->value);
    node->value = copy;
}

// One double quote at the start and one at the end, each on its own.
char *unquote(char *s)
{
    // The result points into s and may be one past its start, so it must not be freed. A text of a
    // single quote becomes empty here, which is why the length is tested below.
    if (s[0] == '"')
        s++;
    size_t l = strlen(s);
    if (l > 0 && s[l - 1] == '"')
        s[l - 1] = 0;
    return s;
}

// FALSE when memory ran out and the load must stop.
bool load_line(CONF_node *root, char *line)
{
    // The cut is made before quotes are looked at, so a '#' between quotes ends the line as well.
    char *hash = strchr(line, '#');
    if (hash)
        *hash = 0;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[--len] = 0;
    if (len == 0)
        return true;

    char *comment = NULL;
    char *bang = strchr(line, '!');
    if (bang && bang[1]) {
        // Moves to the last '!' of a run, so "!!note" is kept as "!note".
        while (bang[1] == '!' && bang[2])
            bang++;
        comment = strdup(bang);
        if (!VAK_CHECK(comment != NULL))
            return false;
    }

    // Only the first comma divides the line, so a value may hold commas: "a;b,1,2" sets "a;b" to
    // "1,2".
    char *comma = strchr(line, ',');
    if (comma && comma[1]) {
        *comma = 0;
        char *value = comma + 1;
        UTIL_strip_lead_trail_space(value);
        value = unquote(value);
        char *path = line;
        UTIL_strip_lead_trail_space(path);
        path = unquote(path);
        // An empty path or value is ignored, so a line in the file cannot clear a setting made
        // earlier.
        if (value[0] && path[0]) {
            CONF_set(root, path, value);
            CONF_node *node = comment ? CONF_lookup_tree(root, path) : NULL;
            if (node) {
                free(node->comment);
                node->comment = comment;
                // The node owns the comment now; clearing the pointer keeps the free below from
                // releasing it.
                comment = NULL;
            }
        }
    }
    free(comment);
    return true;
}

// The reader removes blanks around a path or a value and then one double
// quote at each end: a text that starts or ends with either is written
// between double quotes, so that it reads back as it was.
bool needs_quotes(const char *s)
{
    size_t l = strlen(s);
    // The text must not be empty, since s[l - 1] would then lie before it; write_node calls this
    // only for non-empty paths and values.
    return s[0] == '"' || s[l - 1] == '"' || is_space(s[0]) || is_space(s[l - 1]);
}

void write_node(CONF_node *n, const char *prefix, FILE *f)
{
    char *path = NULL;
    // The root's name is empty, so its path stays null and its children are written without a
    // leading ';'.
    if (n->name[0]) {
        size_t l = (prefix ? strlen(prefix) + 1 : 0) + strlen(n->name) + 1;
        path = (char *)malloc(l);
        if (!VAK_CHECK(path != NULL))
            return;
        if (prefix)
            snprintf(path, l, "%s;%s", prefix, n->name);
        else
            snprintf(path, l, "%s", n->name);
    }
    // A node without a value gets no line of its own, but its children are still written, each
    // with the full path.
    if (path && n->value && n->value[0]) {
        fprintf(f, needs_quotes(path) ? "\"%s\"," : "%s,", path);
        fprintf(f, needs_quotes(n->value) ? "\"%s\"\n" : "%s\n", n->value);
    }
    for (size_t i = 0; i < n->n_children; i++)
        write_node(n->children[i], path, f);
    free(path);
}

} // namespace

CONF_node *CONF_alloc(void)
{
    return new_node("");
}

// Children go first, while the array that leads to them still exists. A node inside a larger tree
// must not be passed, as its parent would keep the pointer.
void CONF_free(CONF_node *root)
{
    if (!root)
        return;
    for (size_t i = 0; i < root->n_children; i++)
        CONF_free(root->children[i]);
    free(root->children);
    free(root->name);
    free(root->value);
    free(root->comment);
    free(root);
}

CONF_node *CONF_get_default(void)
{
    char path[PATH_MAX];
    if (!UTIL_make_relative("etc/vak.conf", path, sizeof path))
        return NULL;
    FILE *f = fopen(path, "r");
    if (!f)
        return NULL;
    CONF_node *root = CONF_alloc();
    if (root)
        CONF_load(root, f);
    fclose(f);
    return root;
}

void CONF_load(CONF_node *root, FILE *f)
{
    if (!VAK_CHECK_NOERR(root != NULL) || !VAK_CHECK_NOERR(f != NULL))
        return;
    // Whole lines, however long: a piece of a line is never a setting.
    char *line = NULL;
    size_t cap = 0;
    for (;;) {
        // A negative result means either end of file or an error, and only errno tells them apart;
        // an ENOMEM left from earlier would be reported falsely.
        errno = 0;
        ssize_t n = getline(&line, &cap, f);
        if (n < 0) {
            if (errno == ENOMEM)
                VAK_ASSERT_FAILED_ERRNO("getline(&line, &cap, f) >= 0");
            break;
        }
        if (!load_line(root, line))
            break;
    }
    // The one buffer is grown and reused by getline for each line, so it is freed once, after the
    // loop, even when reading failed.
    free(line);
}

void CONF_write(CONF_node *root, FILE *f)
{
    if (!VAK_CHECK_NOERR(root != NULL) || !VAK_CHECK_NOERR(f != NULL))
        return;
    write_node(root, NULL, f);
}

CONF_node *CONF_lookup_tree(CONF_node *root, const char *path)
{
    if (!root)
        return NULL;
    char *clean = clean_path(path);
    if (!clean)
        return NULL;
    CONF_node *node = lookup_parsed_tree(root, clean);
    free(clean);
    return node;
}

const char *CONF_lookup(CONF_node *root, const char *path)
{
    CONF_node *node = CONF_lookup_tree(root, path);
    // Null stands both for a missing node and for a node without a value; CONF_lookup_tree tells
    // them apart.
    return node ? node->value : NULL;
}

namespace {

CONF_node *lookup_tree_ap(CONF_node *root, va_list ap)
{
    char *clean = root ? join_va(ap) : NULL;
    if (!clean)
        return NULL;
    CONF_node *node = lookup_parsed_tree(root, clean);
    free(clean);
    return node;
}

} // namespace

CONF_node *CONF_lookup_tree_va(CONF_node *root, ...)
{
    va_list ap;
    va_start(ap, root);
    CONF_node *node = lookup_tree_ap(root, ap);
    va_end(ap);
    return node;
}

const char *CONF_lookup_va(CONF_node *root, ...)
{
    va_list ap;
    va_start(ap, root);
    CONF_node *node = lookup_tree_ap(root, ap);
    va_end(ap);
    return node ? node->value : NULL;
}

void CONF_set(CONF_node *root, const char *path, const char *value)
{
    if (!VAK_CHECK_NOERR(root != NULL))
        return;
    char *clean = clean_path(path);
    if (!clean)
        return;
    set_parsed(root, clean, value);
    free(clean);
}

void CONF_set_va(CONF_node *root, const char *value, ...)
{
    if (!VAK_CHECK_NOERR(root != NULL))
        return;
    va_list ap;
    va_start(ap, value);
    char *clean = join_va(ap);
    va_end(ap);
    if (!clean)
        return;
    set_parsed(root, clean, value);
    free(clean);
}
