// Per-connection accept and reject filters on broadcasts.
#pragma once

#include "ll.h"
#include "net_ds/server.h"
#include "netpack.h"

struct MSGFILTER_data {
    char src_match[32];
    char dest_match[32];
    int type_match;
    char inst_type_match[32];
    char **tag_matches;
    unsigned n_tag_matches;
    char **metatype_matches;
    unsigned n_metatype_matches;
    DWORD uid;
    BOOL src_literal; // src_match compares as plain text
};

struct MSGFILTER_filter {
    LL_TYPE accept;
    LL_TYPE reject;
};

// One broadcast as every connection's filter sees it: what depends on the
// message alone is worked out once, not once per connection.
struct MSGFILTER_subject {
    const NETMSG_entry *row;
    int type;
    const char *dest_name;
    const char *src_name;
    const NET_SERVER_InstrumentInfo *ii;
    BOOL pass_all;
    BOOL words_split;
    unsigned n_words;
    const char *words[64];
    char store[512];
};

void MSGFILTER_initfilter(MSGFILTER_filter *f);
void MSGFILTER_add_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterAdd *req);
void MSGFILTER_delete_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterDelete *req);
BOOL MSGFILTER_apply_filter(const MSGFILTER_filter *f, int type, const char *dest_name, const char *src_name,
                            const NET_SERVER_InstrumentInfo *sender_ii, const char *conn_name);
void MSGFILTER_subject_init(MSGFILTER_subject *s, int type, const char *dest_name, const char *src_name,
                            const NET_SERVER_InstrumentInfo *sender_ii);
BOOL MSGFILTER_apply_subject(const MSGFILTER_filter *f, MSGFILTER_subject *s);
void MSGFILTER_destroyfilter(MSGFILTER_filter *f);

// Splits at every comma: k commas give k+1 pieces, an empty text none.
void MSGFILTER_breakdown_match_string(const char *in, char ***out, unsigned *n_out);
BOOL MSGFILTER_matchstring(const char *in, const char *test, BOOL negative);
