// The line format of the analog-input client: escape processing of the
// configured strings and the cutting of one line into channel values.
#pragma once

#include <string>

#include "conf.h"
#include "consts.h"

#define AIN_MAX_CHANNELS 64

struct AIN_parser {
    int n_ch;             // channels read from each line
    std::string line_delims;
    std::string delims;
    BOOL consecutive;     // a run of delimiters is one separator
    BOOL skip_leading;
    int skip_chars;
    int start_field;
    size_t max_length;    // line buffer size
    double timeout;
    std::string poll;     // empty: no poll
    double poll_delay;
    double send_delay;
    double flush_delay;
};

// Backslash escapes: "\;" a comma, "\xHH" a byte, "\n" "\r" "\s" "\t", any
// other character itself; a trailing backslash stays. NUL bytes are kept.
std::string AIN_unescape(const char *text);

// A boolean key: true when it begins with 't' or 'T' or is a non-zero number.
BOOL AIN_conf_bool(CONF_node *local, const char *key, BOOL def);

// Reads the Parser keys and CountAIChannels (unbounded above; the caller
// refuses more than AIN_MAX_CHANNELS).
void AIN_read_parser(CONF_node *local, AIN_parser *p);

// One field's value: leading '"' and white space skipped, missing when
// nothing or no finite number follows.
double AIN_field_value(const char *field);

// Cuts a line into ch[0 .. n_ch-1]; FALSE for a bad line (channels before
// a missing field keep their new values).
BOOL AIN_parse_line(const AIN_parser *p, const char *line, double *ch);
