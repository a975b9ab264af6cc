// Per-connection accept and reject filters on broadcasts.
#pragma once

#include "ll.h"
#include "net_ds/server.h"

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
};

struct MSGFILTER_filter {
    LL_TYPE accept;
    LL_TYPE reject;
};

void MSGFILTER_initfilter(MSGFILTER_filter *f);
void MSGFILTER_add_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterAdd *req);
void MSGFILTER_delete_from_message(MSGFILTER_filter *f, const NET_SERVER_FilterDelete *req);
BOOL MSGFILTER_apply_filter(const MSGFILTER_filter *f, int type, const char *dest_name, const char *src_name,
                            const NET_SERVER_InstrumentInfo *sender_ii, const char *conn_name);
void MSGFILTER_destroyfilter(MSGFILTER_filter *f);

// Splits at every comma: k commas give k+1 pieces, an empty text none.
void MSGFILTER_breakdown_match_string(const char *in, char ***out, unsigned *n_out);
BOOL MSGFILTER_matchstring(const char *in, const char *test, BOOL negative);
