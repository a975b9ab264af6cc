/*
 * Decides, for one connection, whether a broadcast is let through, using a list of accept entries
 * and a list of reject entries that clients add and delete by request. Adding an entry copies the
 * request's texts and splits its comma lists once, so that matching later works on ready pieces
 * owned by the list record. To judge a broadcast, the caller fills a subject once and applies each
 * connection's filter to it; the catalogue words of the message type are split into the subject
 * the first time an entry asks for them. A filter must be initialised before use and destroyed to
 * release its pieces.
 */
#include "msgfilter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "netpack.h"
#include "util.h"

void MSGFILTER_initfilter(MSGFILTER_filter *f)
{
    LL_init(&f->accept);
    LL_init(&f->reject);
}

// A first pass counts the commas to size the array, a second cuts a scratch copy in place. Empty
// pieces are kept: "a,,b" gives "a", "" and "b". After a failed allocation *n_out counts only the
// pieces made, so freeing by that count stays right.
void MSGFILTER_breakdown_match_string(const char *in, char ***out, unsigned *n_out)
{
    *out = nullptr;
    *n_out = 0;
    if (!in || !*in)
        return;
    unsigned n = 1;
    for (const char *p = in; *p; p++)
        if (*p == ',')
            n++;
    if ((*out = (char **)calloc(n, sizeof(char *))) == nullptr) {
        VAK_ASSERT_FAILED_ERRNO("(*out=(char **)calloc(n,sizeof(char *))) != NULL");
        return;
    }
    char *tmp = (char *)malloc(strlen(in) + 1);
    if (tmp == nullptr) {
        VAK_ASSERT_FAILED_ERRNO("(tmp=(char *)malloc(strlen(in)+1)) != NULL");
        free(*out);
        *out = nullptr;
        return;
    }
    strcpy(tmp, in);
    char *q = tmp;
    unsigned made = 0;
    for (unsigned i = 0; i < n; i++) {
        char *comma = strchr(q, ',');
        if (comma)
            *comma = '\0';
        // Only a copied piece advances made, so the array has no null gaps.
        if (((*out)[made] = (char *)malloc(strlen(q) + 1)) == nullptr) {
            VAK_ASSERT_FAILED_ERRNO("(((*out)[n])=(char *)malloc(strlen(q)+1)) != NULL");
        } else {
            strcpy((*out)[made], q);
            made++;
        }
        q = comma ? comma + 1 : q + strlen(q);
    }
    free(tmp);
    *n_out = made;
}

static void free_pieces(char **p, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        free(p[i]);
    free(p);
}

static void copy_cut(char *dst, const char *src, size_t src_size)
{
    // Request texts are not trusted to be terminated.
    size_t n = strnlen(src, src_size);
    if (n > 31)
        n = 31;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void MSGFILTER_add_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterAdd *req)
{
    MSGFILTER_data d;
    memset(&d, 0, sizeof d);
    copy_cut(d.src_match, req->src_match, sizeof req->src_match);
    copy_cut(d.dest_match, req->dest_match, sizeof req->dest_match);
    copy_cut(d.inst_type_match, req->inst_type_match, sizeof req->inst_type_match);
    d.type_match = req->type_match;
    d.uid = req->uid;
    // A leading '!' or '-' and the wildcards are special to the general match; without them
    // src_holds can use strcmp.
    d.src_literal = d.src_match[0] != '!' && d.src_match[0] != '-' && !strpbrk(d.src_match, "*?");

    // The list fields may fill their whole width without a terminator, so each is copied into a
    // buffer one byte longer.
    char text[sizeof req->tag_match + 1];
    memcpy(text, req->tag_match, sizeof req->tag_match);
    text[sizeof req->tag_match] = '\0';
    MSGFILTER_breakdown_match_string(text, &d.tag_matches, &d.n_tag_matches);
    char mtext[sizeof req->metatype_match + 1];
    memcpy(mtext, req->metatype_match, sizeof req->metatype_match);
    mtext[sizeof req->metatype_match] = '\0';
    MSGFILTER_breakdown_match_string(mtext, &d.metatype_matches, &d.n_metatype_matches);

    // The list keeps a copy of d, and with it the pointers to the pieces. Only a failed insert
    // leaves them to be freed here.
    if (!LL_insert_tail(req->target ? &f->accept : &f->reject, &d, sizeof d)) {
        free_pieces(d.tag_matches, d.n_tag_matches);
        free_pieces(d.metatype_matches, d.n_metatype_matches);
    }
}

static void free_filter_data(MSGFILTER_data *d)
{
    free_pieces(d->tag_matches, d->n_tag_matches);
    free_pieces(d->metatype_matches, d->n_metatype_matches);
    d->tag_matches = d->metatype_matches = nullptr;
    d->n_tag_matches = d->n_metatype_matches = 0;
}

struct delete_match {
    BOOL all;
    DWORD uid;
};

// Frees the pieces before reporting a match, since the list knows nothing of the pointers inside
// its records.
static BOOL delete_if(void *data, void *param)
{
    MSGFILTER_data *d = (MSGFILTER_data *)data;
    const delete_match *m = (const delete_match *)param;
    if (m->all || d->uid == m->uid) {
        free_filter_data(d);
        return TRUE;
    }
    return FALSE;
}

void MSGFILTER_delete_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterDelete *req)
{
    delete_match m = {req->all, req->uid};
    LL_selective_delete(&f->accept, delete_if, &m);
    LL_selective_delete(&f->reject, delete_if, &m);
}

void MSGFILTER_destroyfilter(MSGFILTER_filter *f)
{
    delete_match m = {TRUE, 0};
    LL_selective_delete(&f->accept, delete_if, &m);
    LL_selective_delete(&f->reject, delete_if, &m);
}

// An empty text or pattern never matches, not even under '!'. A text that itself begins with '*'
// matches in an accept list and not in a reject list, whatever the pattern. A pattern beginning
// with '-' does the reverse: it matches only with negative TRUE, and a '!' before it flips that.
BOOL MSGFILTER_matchstring(const char *in, const char *test, BOOL negative)
{
    if (!in || !*in || !test || !*test)
        return FALSE;
    if (in[0] == '*')
        return !negative;
    BOOL invert = FALSE;
    if (test[0] == '!') {
        invert = TRUE;
        test++;
    }
    if (test[0] == '-') {
        BOOL r = negative ? TRUE : FALSE;
        return invert ? !r : r;
    }
    BOOL r = UTIL_wildcard_match(in, test);
    return invert ? !r : r;
}

// How many of the texts pass at least one of the patterns.
static unsigned count_matching(const char *const *texts, unsigned n_texts, char *const *patterns, unsigned n_patterns,
                               BOOL negative)
{
    unsigned hits = 0;
    for (unsigned i = 0; i < n_texts; i++)
        for (unsigned j = 0; j < n_patterns; j++)
            if (MSGFILTER_matchstring(texts[i], patterns[j], negative)) {
                hits++;
                break;
            }
    return hits;
}

// The sender's group words: every catalogue entry split at its commas.
static void split_words(MSGFILTER_subject *s)
{
    // Set first, so that a type without words is not split again for the next filter.
    s->words_split = TRUE;
    s->n_words = 0;
    if (!s->row || !s->row->meta_types)
        return;
    size_t used = 0;
    // The entries lie one after another, each ended by a zero byte, and an empty entry ends them.
    // "ab,c" followed by "d" gives "ab", "c" and "d", using 3, 2 and 2 bytes of store. Words
    // beyond 64 are left out, and so is the rest of an entry once a word does not fit.
    for (const char *e = s->row->meta_types; *e && s->n_words < 64; e += strlen(e) + 1) {
        const char *p = e;
        while (s->n_words < 64) {
            const char *comma = strchr(p, ',');
            size_t len = comma ? (size_t)(comma - p) : strlen(p);
            if (used + len + 1 > sizeof s->store)
                break;
            memcpy(s->store + used, p, len);
            s->store[used + len] = '\0';
            // words points into store, so a subject must not be copied once it is split.
            s->words[s->n_words++] = s->store + used;
            used += len + 1;
            if (!comma)
                break;
            p = comma + 1;
        }
    }
}

// MSGFILTER_matchstring's answer for the two common patterns, a plain name
// and a lone star, without the general wildcard match.
static BOOL src_holds(const MSGFILTER_data *d, const char *src, BOOL negative)
{
    BOOL any = d->src_match[0] == '*' && !d->src_match[1];
    if (!d->src_literal && !any)
        return MSGFILTER_matchstring(src, d->src_match, negative);
    if (!src || !*src)
        return FALSE;
    if (src[0] == '*')
        return !negative;
    return any || strcmp(src, d->src_match) == 0;
}

static BOOL filter_holds(const MSGFILTER_data *d, MSGFILTER_subject *c, BOOL negative)
{
    // Every test present must pass; -1 or an empty text stands for no test. An entry without tests
    // therefore holds for every message.
    if (d->type_match != -1 && d->type_match != c->type)
        return FALSE;
    if (d->src_match[0] && !src_holds(d, c->src_name, negative))
        return FALSE;
    if (d->dest_match[0] && !MSGFILTER_matchstring(c->dest_name, d->dest_match, negative))
        return FALSE;
    if (d->inst_type_match[0]) {
        if (!c->ii || !c->ii->type[0])
            return FALSE;
        char type[sizeof c->ii->type + 1];
        memcpy(type, c->ii->type, sizeof c->ii->type);
        type[sizeof c->ii->type] = '\0';
        if (!MSGFILTER_matchstring(type, d->inst_type_match, negative))
            return FALSE;
    }
    if (d->n_tag_matches > 0) {
        if (!c->ii)
            return FALSE;
        // For tags the filter's entries are the texts and the sender's tags the patterns.
        unsigned hits = 0;
        const size_t ntags = sizeof c->ii->tags / sizeof c->ii->tags[0];
        for (size_t t = 0; t < ntags; t++) {
            char tag[sizeof c->ii->tags[0].tag + 1];
            memcpy(tag, c->ii->tags[t].tag, sizeof c->ii->tags[t].tag);
            tag[sizeof c->ii->tags[t].tag] = '\0';
            if (!tag[0])
                continue;
            for (unsigned j = 0; j < d->n_tag_matches; j++)
                if (MSGFILTER_matchstring(d->tag_matches[j], tag, negative)) {
                    hits++;
                    break;
                }
        }
        // hits counts the sender's tags that match, each once. Entries "a,b" against tags "a", "b"
        // and "x" give 2 and pass; tag "a" alone gives 1 and fails.
        if (hits < d->n_tag_matches)
            return FALSE;
    }
    if (d->n_metatype_matches > 0) {
        if (!c->row || !c->row->meta_types || !c->row->meta_types[0])
            return FALSE;
        if (!c->words_split)
            split_words(c);
        if (count_matching(c->words, c->n_words, d->metatype_matches, d->n_metatype_matches, negative) <
            d->n_metatype_matches)
            return FALSE;
    }
    return TRUE;
}

static BOOL any_holds(const LL_TYPE *list, MSGFILTER_subject *c, BOOL negative)
{
    for (const LL_NODE *n = list->head; n; n = n->next)
        if (filter_holds((const MSGFILTER_data *)n->data, c, negative))
            return TRUE;
    return FALSE;
}

void MSGFILTER_subject_init(MSGFILTER_subject *s, int type, const char *dest_name, const char *src_name,
                            const NET_SERVER_InstrumentInfo *sender_ii)
{
    s->row = NETPACK_find_msg_by_type((NETMSG_type)type);
    s->type = type;
    s->dest_name = dest_name;
    s->src_name = src_name;
    s->ii = sender_ii;
    // Types missing from the catalogue and types whose words begin with '*' get past every filter.
    s->pass_all = !s->row || (s->row->meta_types && s->row->meta_types[0] == '*');
    s->words_split = FALSE;
    s->n_words = 0;
}

BOOL MSGFILTER_apply_subject(const MSGFILTER_filter *f, MSGFILTER_subject *s)
{
    if (!f || (f->accept.count == 0 && f->reject.count == 0) || s->pass_all)
        return TRUE;
    // Rejects are tried first and win over any accept entry. With no accept entries, whatever is
    // not rejected passes; with some, at least one must hold.
    if (f->reject.count > 0 && any_holds(&f->reject, s, TRUE))
        return FALSE;
    if (f->accept.count == 0)
        return TRUE;
    return any_holds(&f->accept, s, FALSE);
}

BOOL MSGFILTER_apply_filter(const MSGFILTER_filter *f, int type, const char *dest_name, const char *src_name,
                            const NET_SERVER_InstrumentInfo *sender_ii, const char *)
{
    MSGFILTER_subject s;
    MSGFILTER_subject_init(&s, type, dest_name, src_name, sender_ii);
    return MSGFILTER_apply_subject(f, &s);
}
