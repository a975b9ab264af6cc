// Shared I/O variables: the registry of received values, the remembered
// outputs with their resends, published real inputs and executed real
// outputs. No locks of its own: everything runs on the thread that makes
// the server link's process call.
#include "io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "sfmt.h"
#include "util.h"

// Keeps named real and digital values shared between programs. IO_message_proc files received
// values in g_io_real and g_io_digital, where the lookups read them; IO_set and IO_set_digital
// broadcast a value and remember it, so that a resend request can be answered. Local inputs run
// from their get callback through calibration and averaging into batches for the server link, and
// received set requests run through calibration to the set callback of a local output. IO_init
// must come before any of the registry functions, and each link must be registered before its
// messages arrive here.
LL_TYPE g_io_real;
LL_TYPE g_io_digital;
LL_TYPE g_io_real_out;
LL_TYPE g_io_digital_out;

namespace {

const char k_chan_seps[] = ",;:";

// Names and search keys alike pass through here, so an overlong name is cut the same way on both
// sides and still matches. Null counts as the empty name.
void copy_name(char *dst, const char *src)
{
    UTIL_strncpynt(dst, src ? src : "", IO_NAME_SIZE);
}

// First entry of that name (case-insensitive); every record type here
// starts with its name. Names are stored cut, so the search is too.
template <typename T> T *find_named(LL_TYPE *list, const char *name)
{
    char key[IO_NAME_SIZE];
    copy_name(key, name);
    for (LL_NODE *n = list->head; n != NULL; n = n->next) {
        T *v = (T *)n->data;
        if (UTIL_strcasecmp(v->name, key) == 0)
            return v;
    }
    return NULL;
}

// Removes each entry whose recorded owner has this name, ignoring case. The built-in entries have
// an empty owner, so a non-empty name does not touch them.
template <typename T> void delete_owned(LL_TYPE *list, const char *owner)
{
    LL_NODE *n = list->head;
    while (n != NULL) {
        // Read before the deletion, after which n must not be used.
        LL_NODE *next = n->next;
        if (UTIL_strcasecmp(((T *)n->data)->clname, owner) == 0)
            LL_delete_specfic(list, n);
        n = next;
    }
}

// The owner is recorded only when the entry is created: a second client sending the same name
// updates the value but does not take it over. Returns NULL when the list cannot take a new entry.
IO_var_real *find_or_add_real(const char *name, const char *owner)
{
    IO_var_real *v = find_named<IO_var_real>(&g_io_real, name);
    if (v != NULL)
        return v;
    IO_var_real nv;
    memset(&nv, 0, sizeof nv);
    copy_name(nv.name, name);
    // All three start as MVC, so a kind of value that has not been received yet reads the same as
    // an unknown name.
    nv.val = nv.avg = nv.runningavg = MVC;
    copy_name(nv.clname, owner);
    LL_NODE *n = LL_insert_tail(&g_io_real, &nv, sizeof nv);
    return n ? (IO_var_real *)n->data : NULL;
}

IO_var_digital *find_or_add_digital(const char *name, const char *owner)
{
    IO_var_digital *v = find_named<IO_var_digital>(&g_io_digital, name);
    if (v != NULL)
        return v;
    IO_var_digital nv;
    memset(&nv, 0, sizeof nv);
    copy_name(nv.name, name);
    nv.val = FALSE;
    copy_name(nv.clname, owner);
    LL_NODE *n = LL_insert_tail(&g_io_digital, &nv, sizeof nv);
    return n ? (IO_var_digital *)n->data : NULL;
}

// clname stays empty, which marks the entry as belonging to no client.
void add_builtin_real(const char *name, double v)
{
    IO_var_real r;
    memset(&r, 0, sizeof r);
    copy_name(r.name, name);
    r.val = r.avg = r.runningavg = v;
    LL_insert_tail(&g_io_real, &r, sizeof r);
}

void add_builtin_digital(const char *name, BOOL v)
{
    IO_var_digital d;
    memset(&d, 0, sizeof d);
    copy_name(d.name, name);
    d.val = v;
    LL_insert_tail(&g_io_digital, &d, sizeof d);
}

// Looks up the data layout of the message type for the queue call; a type without an entry goes
// out with a NULL layout.
void queue_lib(VAKMSG_link *lnk, NETMSG_type type, DWORD flags, const char *dest, const void *pds, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type_lib(type);
    VAKMSG_queue_message_lib(lnk, type, flags, dest, pds, sz, e ? e->ds_tie : NULL, TRUE);
}

// Clears every slot, because the whole structure is sent and old names would go with it. curtime
// is kept, so all messages of a split batch carry the same time.
void reset_batch(NET_IO_MultiReal *b)
{
    b->n = 0;
    for (NET_IO_Real &c : b->chans) {
        c.name[0] = '\0';
        c.val = MVC;
    }
}

// Appends one value; a full batch leaves at once and starts over.
void batch_add(NET_IO_MultiReal *b, const char *name, double val, VAKMSG_link *lnk, NETMSG_type type)
{
    copy_name(b->chans[b->n].name, name);
    b->chans[b->n].val = val;
    // Sending on the last slot keeps n below IO_BATCH_REAL between calls, which is what keeps the
    // index above in range.
    if (++b->n == IO_BATCH_REAL) {
        queue_lib(lnk, type, MSGFLAG_BROADCAST, NULL, b, sizeof *b);
        reset_batch(b);
    }
}

// Sends the remainder. Nothing goes out when n is 0, as with no values at all or when the last
// full batch has just left. The batch is empty afterwards and can serve another message type.
void batch_flush(NET_IO_MultiReal *b, VAKMSG_link *lnk, NETMSG_type type)
{
    if (b->n != 0)
        queue_lib(lnk, type, MSGFLAG_BROADCAST, NULL, b, sizeof *b);
    reset_batch(b);
}

// The caller frees the batch; NULL when memory runs out.
NET_IO_MultiReal *new_batch(FTIME t)
{
    NET_IO_MultiReal *b = (NET_IO_MultiReal *)calloc(1, sizeof *b);
    if (!VAK_CHECK(b != NULL))
        return NULL;
    b->curtime = t;
    reset_batch(b);
    return b;
}

void store_reals(const NET_IO_MultiReal *m, const char *src, NETMSG_type type)
{
    // The count comes out of the message, so it is limited to the slots that exist.
    DWORD n = m->n < IO_BATCH_REAL ? m->n : IO_BATCH_REAL;
    for (DWORD i = 0; i < n; i++) {
        char name[IO_NAME_SIZE];
        copy_name(name, m->chans[i].name);
        IO_var_real *v = find_or_add_real(name, src);
        if (v == NULL)
            continue;
        double x = m->chans[i].val;
        // Each message type writes one of the three values and leaves the other two alone.
        if (type == MSG_IO_INSTANT)
            v->val = x;
        else if (type == MSG_IO_AVG)
            v->avg = x;
        else
            v->runningavg = x;
    }
}

// Sends each remembered output as its own message, addressed to the client that asked and not
// broadcast.
void resend_real(VAKMSG_link *lnk, const char *dest)
{
    for (LL_NODE *n = g_io_real_out.head; n != NULL; n = n->next) {
        const IO_var_real_out *o = (const IO_var_real_out *)n->data;
        NET_IO_Real r;
        memset(&r, 0, sizeof r);
        copy_name(r.name, o->name);
        r.val = o->val;
        queue_lib(lnk, MSG_IO_SET_REAL, 0, dest, &r, sizeof r);
    }
}

// Packs the remembered outputs into as few messages as possible, slot k matching bit k of val.
// With A on, B off and C on, val is 1 + 4 = 5. The slots of a short last message keep empty names.
void resend_digital(VAKMSG_link *lnk, const char *dest)
{
    if (g_io_digital_out.head == NULL)
        return;
    NET_IO_DigitalOut d;
    memset(&d, 0, sizeof d);
    d.mask = 0xFFFFFFFFu;
    int k = 0;
    for (LL_NODE *n = g_io_digital_out.head; n != NULL; n = n->next) {
        const IO_var_digital_out *o = (const IO_var_digital_out *)n->data;
        copy_name(d.info[k].name, o->name);
        if (o->val)
            d.val |= 1u << k;
        if (++k == IO_BATCH_DIGITAL) {
            queue_lib(lnk, MSG_IO_SET_DIGITAL, 0, dest, &d, sizeof d);
            // Without this a shorter last message would repeat names from the one before. mask
            // stays as it is, since it is the same for each message.
            memset(d.info, 0, sizeof d.info);
            d.val = 0;
            k = 0;
        }
    }
    if (k != 0)
        queue_lib(lnk, MSG_IO_SET_DIGITAL, 0, dest, &d, sizeof d);
}

void registry_proc(VAKMSG_proc_msg *pm, VAKMSG_link *lnk, void *)
{
    IO_message_proc(pm, lnk);
}

void real_output_msg_proc(VAKMSG_proc_msg *pm, VAKMSG_link *, void *param)
{
    if (pm == NULL || pm->msg == NULL || pm->msg->msg != MSG_IO_SET_REAL || pm->pds == NULL)
        return;
    // param points to the stored pointer and not to the definition itself, hence the double
    // indirection; see IO_real_output_register_link.
    IO_real_output_update(*(IO_real_output_def **)param, (const NET_IO_Real *)pm->pds);
}

// Children of tree as (name, "chan") pairs for a definition callback.
template <typename Fn> void each_child(CONF_node *tree, Fn fn)
{
    if (tree == NULL)
        return;
    for (size_t i = 0; i < tree->n_children; i++) {
        CONF_node *c = tree->children[i];
        fn(c, CONF_lookup(c, "chan"));
    }
}

// Without a cal entry the coefficients 0.0;1.0 apply, which leave a value unchanged. The
// polynomial has to be released with PHYSUNITS_freepoly by whoever holds it.
void build_cal(PHYSUNITS_poly *cal, CONF_node *child)
{
    const char *s = CONF_lookup(child, "cal");
    memset(cal, 0, sizeof *cal);
    PHYSUNITS_buildpoly(cal, s ? s : "0.0;1.0");
}

// MVC stands for a missing value and passes unchanged; run through the polynomial it would look
// like an ordinary number.
double apply_cal(const PHYSUNITS_poly *cal, double raw)
{
    return raw == MVC ? MVC : PHYSUNITS_applypoly(cal, raw);
}

} // namespace

// Starts the four lists empty and enters the constants first, so that a lookup by these names
// works before any message has come in.
BOOL IO_init(void)
{
    LL_init(&g_io_real);
    LL_init(&g_io_digital);
    LL_init(&g_io_real_out);
    LL_init(&g_io_digital_out);
    add_builtin_real("MVC", MVC);
    add_builtin_real("ONE", 1.0);
    add_builtin_real("ZERO", 0.0);
    add_builtin_digital("FALSE", FALSE);
    add_builtin_digital("TRUE", TRUE);
    return TRUE;
}

void IO_cleanup(void)
{
    LL_clear(&g_io_real);
    LL_clear(&g_io_digital);
    LL_clear(&g_io_real_out);
    LL_clear(&g_io_digital_out);
}

void IO_register_link(VAKMSG_link *lnk)
{
    VAKMSG_register_library_msg_proc(lnk, registry_proc, NULL, 0);
}

// Handles one library message. The sender's name serves as the owner of new entries and as the
// address for resends; types not listed are ignored.
void IO_message_proc(VAKMSG_proc_msg *pm, VAKMSG_link *lnk)
{
    if (pm == NULL || pm->msg == NULL)
        return;
    const char *src = pm->src_name ? pm->src_name : "";
    switch (pm->msg->msg) {
    case MSG_IO_INSTANT:
    case MSG_IO_AVG:
    case MSG_IO_RUNNINGAVG:
        if (pm->pds != NULL)
            store_reals((const NET_IO_MultiReal *)pm->pds, src, pm->msg->msg);
        break;
    case MSG_IO_STATE_DIGITAL:
        if (pm->pds != NULL) {
            const NET_IO_DigitalIn *d = (const NET_IO_DigitalIn *)pm->pds;
            // Slot i belongs to bit i, so every slot is visited and nameless ones are skipped
            // without shifting the rest. A val of 5 turns slots 0 and 2 on and the named slots
            // between and after them off.
            for (int i = 0; i < IO_BATCH_DIGITAL; i++) {
                char name[IO_NAME_SIZE];
                copy_name(name, d->info[i].name);
                if (name[0] == '\0')
                    continue;
                IO_var_digital *v = find_or_add_digital(name, src);
                if (v != NULL)
                    v->val = (d->val >> i) & 1u ? TRUE : FALSE;
            }
        }
        break;
    case MSG_IO_RESEND_REAL:
        // The answer needs an address, so a request without a sender name is dropped.
        if (src[0] != '\0' && lnk != NULL)
            resend_real(lnk, src);
        break;
    case MSG_IO_RESEND_DIGITAL:
        if (src[0] != '\0' && lnk != NULL)
            resend_digital(lnk, src);
        break;
    case MSG_NOTIFY_CLIENT_TERMINATE:
        // An empty name would match the empty owner of the built-in entries and delete them.
        if (src[0] != '\0') {
            delete_owned<IO_var_real>(&g_io_real, src);
            delete_owned<IO_var_digital>(&g_io_digital, src);
        }
        break;
    default:
        break;
    }
}

namespace {

// One search for the three real lookups, with the wanted value chosen by a member pointer. An
// unknown or null name gives MVC.
double lookup_field(const char *name, double IO_var_real::*field)
{
    const IO_var_real *v = find_named<IO_var_real>(&g_io_real, name ? name : "");
    return v ? v->*field : MVC;
}

} // namespace

double IO_lookup(const char *name)
{
    return lookup_field(name, &IO_var_real::val);
}

double IO_lookup_avg(const char *name)
{
    return lookup_field(name, &IO_var_real::avg);
}

double IO_lookup_runningavg(const char *name)
{
    return lookup_field(name, &IO_var_real::runningavg);
}

// An unknown name reads as FALSE, so the caller cannot tell it from a channel that is off.
BOOL IO_lookup_digital(const char *name)
{
    const IO_var_digital *v = find_named<IO_var_digital>(&g_io_digital, name ? name : "");
    return v ? v->val : FALSE;
}

// Field i of the list sets bit i: for "A;B;C" with A and C on the result is 1 + 4 = 5. An empty or
// unknown field leaves its bit 0, and fields beyond IO_BATCH_DIGITAL are not read.
DWORD IO_digital_in(const char *chans)
{
    DWORD bits = 0;
    char field[IO_NAME_SIZE];
    for (int i = 0; i < IO_BATCH_DIGITAL && UTIL_stringfield(chans, k_chan_seps, i, field, sizeof field); i++) {
        if (field[0] != '\0' && IO_lookup_digital(field))
            bits |= 1u << i;
    }
    return bits;
}

// Broadcasts the value, then remembers it. There is one entry per name, so a later resend gives
// the last value only.
void IO_set(VAKMSG_link *lnk, const char *name, double val)
{
    NET_IO_Real r;
    memset(&r, 0, sizeof r);
    copy_name(r.name, name);
    r.val = val;
    queue_lib(lnk, MSG_IO_SET_REAL, MSGFLAG_BROADCAST, NULL, &r, sizeof r);
    IO_var_real_out *o = find_named<IO_var_real_out>(&g_io_real_out, r.name);
    if (o != NULL) {
        o->val = val;
        return;
    }
    IO_var_real_out no;
    memset(&no, 0, sizeof no);
    copy_name(no.name, r.name);
    no.val = val;
    LL_insert_tail(&g_io_real_out, &no, sizeof no);
}

// Only channels whose mask bit is set change what is remembered, though every name goes into the
// message. For "A;B;C" with val 6 and mask 3, A is remembered as off, B as on, and C keeps its old
// state.
void IO_set_digital(VAKMSG_link *lnk, const char *chans, DWORD val, DWORD mask)
{
    NET_IO_DigitalOut d;
    memset(&d, 0, sizeof d);
    char field[IO_NAME_SIZE];
    for (int i = 0; i < IO_BATCH_DIGITAL && UTIL_stringfield(chans, k_chan_seps, i, field, sizeof field); i++) {
        if (field[0] == '\0')
            continue;
        copy_name(d.info[i].name, field);
        if (!((mask >> i) & 1u))
            continue;
        BOOL on = (val >> i) & 1u ? TRUE : FALSE;
        IO_var_digital_out *o = find_named<IO_var_digital_out>(&g_io_digital_out, field);
        if (o != NULL) {
            o->val = on;
        } else {
            IO_var_digital_out no;
            memset(&no, 0, sizeof no);
            copy_name(no.name, field);
            no.val = on;
            LL_insert_tail(&g_io_digital_out, &no, sizeof no);
        }
    }
    // The words go out as given, bits outside the mask included, so the mask must travel with
    // them.
    d.val = val;
    d.mask = mask;
    queue_lib(lnk, MSG_IO_SET_DIGITAL, MSGFLAG_BROADCAST, NULL, &d, sizeof d);
}

// A broadcast without data. Each client that handles it with IO_message_proc answers with its
// remembered real outputs, addressed to this program.
void IO_request_resend_real(VAKMSG_link *lnk)
{
    queue_lib(lnk, MSG_IO_RESEND_REAL, MSGFLAG_BROADCAST, NULL, NULL, 0);
}

void IO_request_resend_digital(VAKMSG_link *lnk)
{
    queue_lib(lnk, MSG_IO_RESEND_DIGITAL, MSGFLAG_BROADCAST, NULL, NULL, 0);
}

// ---------------------------------------------------------------- inputs

void IO_real_input_init(IO_real_input_def *inputs)
{
    LL_init(inputs);
}

// Adds an input for each child that def accepts, then builds two results for the log: a table of
// the averagers, followed by lmd_base, and a string of names, starting with lrd_base. Both are
// allocated for the caller to free, and either is left out when its pointer is null. The table
// points into the list nodes, so it must not be used after IO_real_input_delete.
void IO_real_input_build(IO_real_input_def *inputs, CONF_node *tree, IO_define_real_input def,
                         const LOG_map_defn *lmd_base, LOG_map_defn **lmd_out, const char *lrd_base, char **lrd_out)
{
    each_child(tree, [&](CONF_node *c, const char *chan) {
        IO_define_real_input_in in = {c->name, chan};
        IO_define_real_input_out out;
        // Zeroed first, so a def that does not know the channel can simply return and the child is
        // skipped.
        memset(&out, 0, sizeof out);
        if (def != NULL)
            def(&in, &out);
        if (!out.valid || out.get == NULL)
            return;
        IO_real_input_var v;
        memset(&v, 0, sizeof v);
        copy_name(v.name, c->name);
        v.get = out.get;
        v.pd = out.get_pd;
        v.deffmt = out.def_fmt;
        v.val = MVC;
        AVG_shift_init(&v.avg);
        build_cal(&v.cal, c);
        // On success the list entry holds the averager and the polynomial; on failure nothing else
        // would release them.
        if (LL_insert_tail(inputs, &v, sizeof v) == NULL) {
            AVG_shift_delete(&v.avg);
            PHYSUNITS_freepoly(&v.cal);
        }
    });

    if (lmd_out != NULL) {
        size_t n_base = 0;
        if (lmd_base != NULL) {
            while (lmd_base[n_base].type != LVT_END)
                n_base++;
            // Counts the LVT_END row too, so the memcpy below brings the terminator along. With 3
            // inputs and a base of 2 rows plus the end, n_base is 3 and the table has 6 rows.
            n_base++;
        }
        size_t n_in = (size_t)(inputs->count > 0 ? inputs->count : 0);
        size_t rows = n_in + (n_base ? n_base : 1);
        LOG_map_defn *t = (LOG_map_defn *)calloc(rows, sizeof *t);
        if (t == NULL) {
            DIAG_assert("io", __LINE__, "(lmd=(LOG_map_defn *)malloc(sizeof(LOG_map_defn) * n)) != NULL", 0);
            return;
        }
        size_t k = 0;
        for (LL_NODE *n = inputs->head; n != NULL; n = n->next, k++) {
            IO_real_input_var *v = (IO_real_input_var *)n->data;
            t[k].name = v->name;
            t[k].format = v->deffmt;
            t[k].type = LVT_AVG_SHIFTING;
            t[k].pd = &v->avg;
        }
        if (n_base)
            memcpy(t + k, lmd_base, n_base * sizeof *t);
        else
            t[k].type = LVT_END;
        *lmd_out = t;
    }

    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    SFMT_copystr(&bf, lrd_base ? lrd_base : "");
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        // The separator is added only after existing text: base "X" with inputs P and Q gives
        // "X;P;Q", an empty base "P;Q".
        if (SFMT_get_buffer(&bf)[0] != '\0')
            SFMT_appendstr(&bf, ";");
        SFMT_appendstr(&bf, ((IO_real_input_var *)n->data)->name);
    }
    if (lrd_out != NULL) {
        char *copy = strdup(SFMT_get_buffer(&bf));
        if (copy == NULL)
            DIAG_assert("io", __LINE__, "(lrd=strdup(sfmt_get_buffer(&bf))) != NULL", 0);
        else
            *lrd_out = copy;
    }
    SFMT_destroy_buffer(&bf);
}

// Reads every input once. in_updated marks a new reading and ra_updated a changed average;
// IO_real_input_send_instant sends and clears them.
void IO_real_input_update(IO_real_input_def *inputs, LOG_avg_control *lac)
{
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        double raw;
        // A failed read keeps the old value and sets no flag, so nothing is sent for this input.
        if (!v->get(v->name, v->pd, &raw))
            continue;
        // A missing value is published as such but kept out of the averager, where it would
        // distort the mean.
        if (raw == MVC) {
            v->val = MVC;
        } else {
            v->val = PHYSUNITS_applypoly(&v->cal, raw);
            // Without a log control every reading is averaged; with one, only while it says that
            // averaging is on.
            if (lac == NULL || LOG_avg_averaging(lac)) {
                AVG_shift_add(&v->avg, v->val);
                v->ra_updated = TRUE;
            }
        }
        v->in_updated = TRUE;
    }
}

// Flags each input, so that the next IO_real_input_send_instant also publishes the running average
// as it stands after the clearing.
void IO_real_input_clear_avg(IO_real_input_def *inputs)
{
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        AVG_shift_clear(&v->avg);
        v->ra_updated = TRUE;
    }
}

// Sends only what changed since the last call, in two rounds: readings first, then running
// averages. Both use the same buffer, so the first round must be flushed before the second begins,
// or values of the two kinds would share a message.
void IO_real_input_send_instant(IO_real_input_def *inputs, VAKMSG_link *lnk)
{
    NET_IO_MultiReal *b = new_batch(UTIL_ftime());
    if (b == NULL)
        return;
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        if (!v->in_updated)
            continue;
        v->in_updated = FALSE;
        batch_add(b, v->name, v->val, lnk, MSG_IO_INSTANT);
    }
    batch_flush(b, lnk, MSG_IO_INSTANT);
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        if (!v->ra_updated)
            continue;
        v->ra_updated = FALSE;
        batch_add(b, v->name, AVG_shift_running_avg(&v->avg), lnk, MSG_IO_RUNNINGAVG);
    }
    batch_flush(b, lnk, MSG_IO_RUNNINGAVG);
    free(b);
}

// Sends the average of every input, changed or not, stamped with the caller's time. The averagers
// are not cleared; IO_real_input_clear_avg does that as a separate step.
void IO_real_input_send_avg(IO_real_input_def *inputs, VAKMSG_link *lnk, FTIME curtime)
{
    NET_IO_MultiReal *b = new_batch(curtime);
    if (b == NULL)
        return;
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        batch_add(b, v->name, AVG_shift_avg(&v->avg), lnk, MSG_IO_AVG);
    }
    batch_flush(b, lnk, MSG_IO_AVG);
    free(b);
}

void IO_real_input_delete(IO_real_input_def *inputs)
{
    // What the entries hold goes first, since LL_clear takes away the nodes through which it is
    // reached.
    for (LL_NODE *n = inputs->head; n != NULL; n = n->next) {
        IO_real_input_var *v = (IO_real_input_var *)n->data;
        AVG_shift_delete(&v->avg);
        PHYSUNITS_freepoly(&v->cal);
    }
    LL_clear(inputs);
}

// ---------------------------------------------------------------- outputs

void IO_real_output_init(IO_real_output_def *outputs)
{
    LL_init(outputs);
}

// Adds an output for each child to which def gives a set callback; the others are skipped. Unlike
// the inputs, nothing is read or averaged: the entry waits for IO_real_output_update.
void IO_real_output_build(IO_real_output_def *outputs, CONF_node *tree, IO_define_real_output def)
{
    each_child(tree, [&](CONF_node *c, const char *chan) {
        IO_define_real_output_in in = {c->name, chan};
        IO_define_real_output_out out;
        memset(&out, 0, sizeof out);
        if (def != NULL)
            def(&in, &out);
        if (!out.valid || out.set == NULL)
            return;
        IO_real_output_var v;
        memset(&v, 0, sizeof v);
        copy_name(v.name, c->name);
        v.set = out.set;
        v.pd = out.set_pd;
        build_cal(&v.cal, c);
        if (LL_insert_tail(outputs, &v, sizeof v) == NULL)
            PHYSUNITS_freepoly(&v.cal);
    });
}

// Registers the pointer itself as the parameter, by its size, not the definition. Outputs added
// later are therefore seen too, and the definition must stay in place while the link delivers
// messages.
void IO_real_output_register_link(IO_real_output_def *outputs, VAKMSG_link *lnk)
{
    VAKMSG_register_library_msg_proc(lnk, real_output_msg_proc, &outputs, sizeof outputs);
}

// Runs the callback of every output with the requested name, so several may follow one request. An
// MVC request reaches the callback without calibration, and a name that is not found is ignored.
void IO_real_output_update(IO_real_output_def *outputs, const NET_IO_Real *req)
{
    char name[IO_NAME_SIZE];
    copy_name(name, req->name);
    for (LL_NODE *n = outputs->head; n != NULL; n = n->next) {
        IO_real_output_var *v = (IO_real_output_var *)n->data;
        if (UTIL_strcasecmp(v->name, name) == 0)
            v->set(apply_cal(&v->cal, req->val), v->name, v->pd);
    }
}

// Frees the calibrations before the nodes that hold them; whatever pd points to is not touched.
void IO_real_output_delete(IO_real_output_def *outputs)
{
    for (LL_NODE *n = outputs->head; n != NULL; n = n->next)
        PHYSUNITS_freepoly(&((IO_real_output_var *)n->data)->cal);
    LL_clear(outputs);
}
