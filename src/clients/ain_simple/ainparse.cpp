/*
 * Turns the configuration's text settings into an AIN_parser and uses it to cut instrument lines
 * into numbers. AIN_read_parser runs first and replaces unusable settings, so AIN_parse_line can
 * do its pointer arithmetic without checking them again. Delimiters and the poll pass through
 * AIN_unescape on the way. Parsing writes straight into the caller's array, which must have room
 * for n_ch values.
 */
#include "ainparse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "readout_number.h"
#include "util.h"

namespace {

constexpr size_t k_delims_max = 63;
constexpr size_t k_field_size = 64;

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The default covers only an absent key. Text without a number becomes 0, which AIN_read_parser
// then judges: a Timeout of abc gives 0 and ends as 5.0.
double conf_double(CONF_node *local, const char *key, double def)
{
    const char *v = CONF_lookup(local, key);
    return v ? atof(v) : def;
}

int conf_int(CONF_node *local, const char *key, int def)
{
    const char *v = CONF_lookup(local, key);
    return v ? atoi(v) : def;
}

// An absent key, an empty value and one that starts with a NUL escape end in the default, so the
// result is empty only if def is.
std::string delim_key(CONF_node *local, const char *key, const char *def)
{
    const char *v = CONF_lookup(local, key);
    std::string s = v ? AIN_unescape(v) : std::string();
    // A NUL could never end a line or field in a C string.
    s = s.substr(0, s.find('\0'));
    if (s.size() > k_delims_max)
        s.resize(k_delims_max);
    return s.empty() ? def : s;
}

} // namespace

std::string AIN_unescape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        if (p[1] == '\0') {
            out += '\\';
            break;
        }
        char c = *++p;
        switch (c) {
        case ';':
            out += ',';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
        case 'X':
            // The second digit is looked at only when the first is there, so the test stops at the
            // terminator. \x41 gives 4 * 16 + 1 = 65, while \x4 alone yields the letter x and then
            // 4.
            if (p[1] != '\0' && hexval(p[1]) >= 0 && hexval(p[2]) >= 0) {
                out += (char)(hexval(p[1]) * 16 + hexval(p[2]));
                p += 2;
            } else {
                out += c;
            }
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

BOOL AIN_conf_bool(CONF_node *local, const char *key, BOOL def)
{
    const char *v = CONF_lookup(local, key);
    if (v == NULL)
        return def;
    return v[0] == 't' || v[0] == 'T' || atof(v) != 0.0;
}

void AIN_read_parser(CONF_node *local, AIN_parser *p)
{
    p->n_ch = conf_int(local, "CountAIChannels", 1);
    if (p->n_ch <= 0)
        p->n_ch = 1;
    p->line_delims = delim_key(local, "Parser;LineDelimiter", "\n\r");
    p->delims = delim_key(local, "Parser;Delimiter", " \t\r\n");
    p->consecutive = AIN_conf_bool(local, "Parser;Delimiter;Consecutive", TRUE);
    p->skip_leading = AIN_conf_bool(local, "Parser;Delimiter;SkipLeading", TRUE);
    p->skip_chars = conf_int(local, "Parser;SkipCharacters", 0);
    // A negative count would move the line pointer before the start of the text.
    if (p->skip_chars < 0)
        p->skip_chars = 0;
    p->start_field = conf_int(local, "Parser;StartField", 0);
    if (p->start_field < 0)
        p->start_field = 0;
    int len = conf_int(local, "Parser;MaximumLength", 8192);
    p->max_length = len < 1 ? 8192 : (size_t)len;
    p->timeout = conf_double(local, "Parser;Timeout", 5.0);
    if (p->timeout <= 0)
        p->timeout = 5.0;
    const char *poll = CONF_lookup(local, "Parser;Poll");
    p->poll = poll ? AIN_unescape(poll) : std::string();
    p->poll_delay = conf_double(local, "Parser;Poll;Delay", 0.0);
    p->send_delay = conf_double(local, "Parser;Start;SendDelay", 0.0);
    p->flush_delay = conf_double(local, "Parser;Start;FlushDelay", 1.0);
    for (double *d : {&p->poll_delay, &p->send_delay, &p->flush_delay})
        if (*d < 0)
            *d = 0;
}

double AIN_field_value(const char *field)
{
    while (*field == '"' || isspace((unsigned char)*field))
        field++;
    return READOUT_number(field);
}

BOOL AIN_parse_line(const AIN_parser *p, const char *line, double *ch)
{
    // At least one character must remain after the skip: with skip_chars 3, abc is a bad line and
    // abcd leaves d.
    if (strlen(line) <= (size_t)p->skip_chars)
        return FALSE;
    line += p->skip_chars;
    const char *delims = p->delims.c_str();
    if (p->skip_leading) {
        line += strspn(line, delims);
        if (*line == '\0')
            return FALSE;
    }
    char field[k_field_size];
    // With start_field 2 and n_ch 3 the channels come from fields 2, 3 and 4.
    for (int i = 0; i < p->n_ch; i++) {
        BOOL ok = p->consecutive ? UTIL_stringfield_consec(line, delims, p->start_field + i, field, sizeof field)
                                 : UTIL_stringfield(line, delims, p->start_field + i, field, sizeof field);
        if (!ok)
            return FALSE;
        // Text that is no number still counts as a field and stores the missing value; an absent
        // field makes the line bad.
        ch[i] = AIN_field_value(field);
    }
    return TRUE;
}
