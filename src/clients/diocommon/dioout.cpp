/*
 * Keeps digital outputs as a logical word plus marks for bits still to be written, and translates
 * both to device positions through a map. Requests by mask or by name end in DIO_set_bits, which
 * marks the bits it flips; a client tests the marks, writes the device word and then clears them.
 * Configuration has an order: DIO_init sets the port count and identity map, and the map and name
 * readers take their limits from it. Separate helpers check channel counts and read analog output
 * settings.
 */
#include "dioout.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "msg_list.h"
#include "netpack.h"
#include "util.h"

namespace {

// A whole decimal number in [lo, hi], blanks around it allowed.
BOOL decimal_in(const char *text, int lo, int hi, int *out)
{
    if (text == NULL)
        return FALSE;
    char *end;
    long v = strtol(text, &end, 10);
    if (end == text)
        return FALSE;
    while (isspace((unsigned char)*end))
        end++;
    if (*end != '\0' || v < lo || v > hi)
        return FALSE;
    *out = (int)v;
    return TRUE;
}

DWORD bit_of(int b)
{
    return (DWORD)1 << b;
}

DWORD port_mask(const DIO_outputs *d)
{
    int n = DIO_bit_count(d);
    // Shifting a 32-bit value by 32 is undefined, so four ports are a case of their own. Two ports
    // give bit 16 minus 1, that is 0xFFFF.
    return n >= DIO_MAX_BITS ? 0xFFFFFFFFu : bit_of(n) - 1;
}

// Positions that show a bit of the logical word: a logical bit q shows at
// every position p with map[p] = q.
DWORD device_positions(const DIO_outputs *d, DWORD logical)
{
    // With map[0] = 3 and map[1] = 3, logical 0x8 gives 0x3. A logical bit that no position maps
    // to shows nowhere.
    DWORD w = 0;
    for (int p = 0; p < DIO_bit_count(d); p++)
        if (logical & bit_of(d->map[p]))
            w |= bit_of(p);
    return w;
}

void send_batch(const NET_IO_DigitalIn *b, VAKMSG_link *lnk)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(MSG_IO_STATE_DIGITAL);
    VAKMSG_queue_message(lnk, MSG_IO_STATE_DIGITAL, MSGFLAG_BROADCAST, NULL, b, sizeof *b, e ? e->ds_tie : NULL);
}

} // namespace

void DIO_init(DIO_outputs *d, int n_ports)
{
    // Overwrites the names pointer without freeing it, so a table already held must go through
    // DIO_free first.
    memset(d, 0, sizeof *d);
    d->n_ports = n_ports < 0 ? 0 : n_ports > DIO_MAX_PORTS ? DIO_MAX_PORTS : n_ports;
    for (int p = 0; p < DIO_MAX_BITS; p++)
        d->map[p] = p;
}

void DIO_free(DIO_outputs *d)
{
    free(d->names);
    d->names = NULL;
    d->n_names = 0;
}

int DIO_bit_count(const DIO_outputs *d)
{
    return 8 * d->n_ports;
}

BOOL DIO_parse_hex_word(const char *text, DWORD *value, DWORD *covered)
{
    if (text == NULL)
        return FALSE;
    while (isspace((unsigned char)*text))
        text++;
    // The prefix is skipped only when a digit follows it. A bare "0x" therefore reads as the digit
    // 0 and covers four bits.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit((unsigned char)text[2]))
        text += 2;
    DWORD v = 0;
    int digits = 0;
    // Leading zeros count as digits and widen the cover: "F" covers 0xF, "0F" covers 0xFF. Beyond
    // eight digits the upper ones are shifted out and the last eight remain.
    for (; isxdigit((unsigned char)*text); text++, digits++) {
        int c = tolower((unsigned char)*text);
        v = (v << 4) | (DWORD)(isdigit(c) ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0)
        return FALSE;
    *value = v;
    *covered = digits >= 8 ? 0xFFFFFFFFu : bit_of(4 * digits) - 1;
    return TRUE;
}

void DIO_read_init_exit(DIO_outputs *d, CONF_node *local)
{
    DWORD v, covered;
    if (DIO_parse_hex_word(CONF_lookup(local, "InitDO"), &v, &covered)) {
        d->state = v;
        // The cover may reach past the configured ports; DIO_any_changed masks such bits off.
        d->changed |= covered;
        d->exit_state = v;
        d->exit_marks = covered;
    }
    if (DIO_parse_hex_word(CONF_lookup(local, "ExitDO"), &v, &covered)) {
        d->exit_state = v;
        d->exit_marks = covered;
    }
}

void DIO_read_map(DIO_outputs *d, CONF_node *tree)
{
    if (tree == NULL)
        return;
    // Becomes -1 without ports, so that no entry passes the range check.
    int top = DIO_bit_count(d) - 1;
    for (size_t i = 0; i < tree->n_children; i++) {
        const CONF_node *c = tree->children[i];
        int p, q;
        if (c->value == NULL || c->value[0] == '\0')
            continue;
        // An entry with either number out of range is skipped, and its position keeps the mapping
        // it had.
        if (decimal_in(c->name, 0, top, &p) && decimal_in(c->value, 0, top, &q))
            d->map[p] = q;
    }
}

BOOL DIO_read_names(DIO_outputs *d, CONF_node *tree)
{
    DIO_free(d);
    if (tree == NULL || tree->n_children == 0)
        return TRUE;
    int top = DIO_bit_count(d) - 1;
    // Sized for every child, though entries without a valid "chan" are skipped. n_names counts
    // those kept, which lie packed at the front.
    d->names = (DIO_named *)calloc(tree->n_children, sizeof *d->names);
    if (d->names == NULL) {
        VAK_ASSERT_FAILED("(names=(DIO_named *)calloc(n, sizeof(DIO_named))) != NULL");
        return FALSE;
    }
    for (size_t i = 0; i < tree->n_children; i++) {
        CONF_node *c = tree->children[i];
        int bit;
        if (!decimal_in(CONF_lookup(c, "chan"), 0, top, &bit))
            continue;
        DIO_named *n = &d->names[d->n_names++];
        UTIL_strncpynt(n->name, c->name, sizeof n->name);
        n->bit = bit;
    }
    return TRUE;
}

DWORD DIO_device_word(const DIO_outputs *d)
{
    return device_positions(d, d->state);
}

DWORD DIO_changed_positions(const DIO_outputs *d)
{
    return device_positions(d, d->changed);
}

BOOL DIO_any_changed(const DIO_outputs *d)
{
    return (d->changed & port_mask(d)) != 0;
}

unsigned DIO_changed_ports(const DIO_outputs *d)
{
    // Ports are judged after mapping, so a logical bit can mark a port other than its own:
    // position 9 alone gives 0x200 and the result 0x2.
    DWORD pos = DIO_changed_positions(d);
    unsigned ports = 0;
    for (int k = 0; k < d->n_ports; k++)
        if ((pos >> (8 * k)) & 0xFF)
            ports |= 1u << k;
    return ports;
}

void DIO_clear_marks(DIO_outputs *d)
{
    d->changed = 0;
}

BOOL DIO_set_bits(DIO_outputs *d, DWORD bits, DWORD mask)
{
    // Picks the bits that differ, are asked for and exist. State 0x5 with bits 0x2 and mask 0x3
    // flips 0x3 and becomes 0x6.
    DWORD flip = (d->state ^ bits) & mask & port_mask(d);
    d->state ^= flip;
    // Marks add up until they are cleared, so a bit flipped and flipped back before a write
    // remains marked.
    d->changed |= flip;
    return flip != 0;
}

void DIO_each_request(const NET_IO_DigitalOut *req, void (*fn)(const char *name, BOOL on, void *pd), void *pd)
{
    for (int i = 0; i < 32; i++) {
        if (!(req->mask & bit_of(i)))
            continue;
        // A name that fills its field has no terminator, hence the copy with one byte more.
        char name[sizeof req->info[i].name + 1];
        memcpy(name, req->info[i].name, sizeof req->info[i].name);
        name[sizeof req->info[i].name] = '\0';
        if (name[0] != '\0')
            fn(name, (req->val & bit_of(i)) != 0, pd);
    }
}

BOOL DIO_set_named(DIO_outputs *d, const NET_IO_DigitalOut *req)
{
    if (d->n_names == 0)
        return FALSE;
    // A lambda used as a plain function pointer cannot capture, so the outputs and the result
    // travel through pd.
    struct Ctx {
        DIO_outputs *d;
        BOOL changed;
    } ctx = {d, FALSE};
    DIO_each_request(
        req,
        [](const char *name, BOOL on, void *pd) {
            Ctx *c = (Ctx *)pd;
            for (int k = 0; k < c->d->n_names; k++) {
                if (UTIL_strcasecmp(c->d->names[k].name, name) != 0)
                    continue;
                DWORD b = bit_of(c->d->names[k].bit);
                // The call stands on the right of |=, which does not short-circuit, so later
                // entries are applied even after one has changed a bit.
                c->changed |= DIO_set_bits(c->d, on ? b : 0, b);
                // The first match wins; a later entry of the same name in the table gets no
                // requests.
                break;
            }
        },
        &ctx);
    return ctx.changed;
}

void DIO_send_states(const DIO_outputs *d, VAKMSG_link *lnk)
{
    NET_IO_DigitalIn b;
    memset(&b, 0, sizeof b);
    int j = 0;
    for (int k = 0; k < d->n_names; k++) {
        UTIL_strncpynt(b.info[j].name, d->names[k].name, sizeof b.info[j].name);
        // Bit j is the place within the batch, not the logical bit number. With 40 names, the 33rd
        // is bit 0 of the second message.
        if (d->state & bit_of(d->names[k].bit))
            b.val |= bit_of(j);
        if (++j == 32) {
            send_batch(&b, lnk);
            memset(&b, 0, sizeof b);
            j = 0;
        }
    }
    if (j > 0)
        send_batch(&b, lnk);
}

void DIO_begin_exit(DIO_outputs *d)
{
    d->state = d->exit_state;
    // Assigned, not merged: marks of requests still waiting to be written are dropped in favour of
    // the exit marks.
    d->changed = d->exit_marks;
}

void DIO_refuse_bad_counts(CONF_node *local, const DIO_count_key *keys, int n)
{
    for (int i = 0; i < n; i++) {
        const DIO_count_key &k = keys[i];
        const char *v = CONF_lookup(local, k.key);
        long c;
        // An absent key passes because DIO_count supplies the default for it. Both use the same
        // parser and base, so a count accepted here is read there with the same value.
        if (v == NULL || (DIO_parse_long(v, k.base, &c) && c >= 0 && c <= k.max))
            continue;
        VAK_NOTE("Invalid %s \"%s\" (0 to %d allowed), aborting", k.key, v, k.max);
        exit(3);
    }
}

int DIO_count(CONF_node *local, const DIO_count_key &k)
{
    const char *v = CONF_lookup(local, k.key);
    long c;
    return v != NULL && DIO_parse_long(v, k.base, &c) ? (int)c : k.def;
}

BOOL DIO_parse_long(const char *text, int base, long *out)
{
    char *end;
    // Text after the number is ignored, so "16 x" reads as 16; an overflowing number is clamped by
    // strtol to the limits of long.
    long v = strtol(text, &end, base);
    if (end == text)
        return FALSE;
    *out = v;
    return TRUE;
}

int AO_read_pair(CONF_node *local, const char *key, double v[2])
{
    const char *text = CONF_lookup(local, key);
    if (text == NULL)
        return 0;
    int n = 0;
    for (; n < 2; n++) {
        char field[64];
        // The first field not found ends the loop: "5" returns 1 and leaves v[1] untouched, so
        // callers must go by the count.
        if (!UTIL_stringfield(text, ";", n, field, sizeof field))
            break;
        v[n] = UTIL_atofv(field);
    }
    return n;
}

BOOL AO_channel(const char *text, int *ch)
{
    long v;
    if (text == NULL || !DIO_parse_long(text, 10, &v) || v < 0 || v > 1)
        return FALSE;
    *ch = (int)v;
    return TRUE;
}
