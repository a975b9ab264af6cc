// Small utilities on blank-padded text fields.
#include <cctype>
#include <cstring>

#include "dmt_case.h"

namespace dmt {

// Gives the 1-based position of the last character that is neither blank nor NUL, so "ab  " gives
// 2. An all-blank field gives 1, not 0, so callers must look at that character to tell the two
// cases apart.
int chrbln(const char *text, int len)
{
    for (int k = len; k >= 1; k--)
        if (text[k - 1] != ' ' && text[k - 1] != '\0')
            return k;
    return 1;
}

namespace {

void set_field(char *field, int len, const char *src, int n)
{
    if (n > len)
        n = len;
    memmove(field, src, (size_t)n);
    memset(field + n, ' ', (size_t)(len - n));
}

bool blank_field(const char *text, int len)
{
    for (int k = 0; k < len; k++)
        if (text[k] != ' ' && text[k] != '\0')
            return false;
    return true;
}

} // namespace

// Cuts at the first dot when replace is nonzero, so "run.dat" with ".out" becomes "run.out"; with
// replace 0 a name that has a dot stays as it is. ext must bring its own dot, and the result is
// clipped to len.
void appendext(char *name, int len, const char *ext, int replace)
{
    if (blank_field(name, len))
        return;
    const char *dot = (const char *)memchr(name, '.', (size_t)len);
    int keep;
    if (!dot)
        keep = chrbln(name, len);
    else if (replace != 0)
        keep = (int)(dot - name);
    else
        return;
    char buf[512];
    if (keep > (int)sizeof buf)
        keep = (int)sizeof buf;
    memcpy(buf, name, (size_t)keep);
    int n = keep;
    for (const char *e = ext; *e && n < (int)sizeof buf; e++)
        buf[n++] = *e;
    set_field(name, len, buf, n);
}

// Overwrites in place without moving the rest: "abc" replaced by "xy" becomes "xy ", and a longer
// rep is cut to the length of pat. If rep contains pat, flag is 1 and text stays untouched.
void rplstr(char *text, int len, const char *pat, const char *rep, int *flag)
{
    int np = (int)strlen(pat);
    if (strstr(rep, pat)) {
        *flag = 1;
        return;
    }
    *flag = 0;
    if (np == 0)
        return;
    int nr = (int)strlen(rep);
    for (int k = 0; k + np <= len;) {
        if (memcmp(text + k, pat, (size_t)np) == 0) {
            for (int m = 0; m < np; m++)
                text[k + m] = m < nr ? rep[m] : ' ';
            k += np;
        } else {
            k++;
        }
    }
}

void pushend(FILE *unit)
{
    if (unit)
        fseek(unit, 0, SEEK_END);
}

void shftrght(char *text, int len)
{
    int last = chrbln(text, len);
    if (text[last - 1] == ' ' || text[last - 1] == '\0')
        return; // all blank
    int shift = len - last;
    if (shift == 0)
        return;
    // The ranges can overlap, as with four characters shifted by one, hence memmove.
    memmove(text + shift, text, (size_t)last);
    memset(text, ' ', (size_t)shift);
}

void case_stem(const char casename[NAME_CHARS], char stem[9])
{
    const char *dot = (const char *)memchr(casename, '.', NAME_CHARS);
    // A leading dot does not end the stem, so ".cfg" gives "_cfg".
    int n = dot && dot != casename ? (int)(dot - casename) : chrbln(casename, NAME_CHARS);
    if (n > 8)
        n = 8;
    // Trimming after the cut to 8 also removes a blank that the cut left at the end; an all-blank
    // name ends as an empty stem.
    while (n > 0 && (casename[n - 1] == ' ' || casename[n - 1] == '\0'))
        n--;
    for (int k = 0; k < n; k++) {
        unsigned char ch = (unsigned char)casename[k];
        stem[k] = (isalnum(ch) || ch == '_' || ch == '-') && ch < 128 ? (char)ch : '_';
    }
    stem[n] = '\0';
}

} // namespace dmt
