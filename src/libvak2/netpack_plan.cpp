// Plans of the local descriptions, kept per thread: nested descriptions
// resolved, field headers made, the missing-value image filled, and the
// package-to-local field mapping of the last sender remembered.
#include <memory>
#include <unordered_map>
#include <vector>

#include "netpack.h"
#include "netpack_int.h"

namespace netpack {

namespace {

// Descriptions are static tables, so the plans of a thread stay few; the
// bound only guards against lists made at run time.
constexpr size_t k_max_plans = 4096;
// Package positions remembered beyond the local field count (senders with
// more fields); past them look-ups are made each time.
constexpr size_t k_extra_slots = 16;

struct Key {
    const NETDSD_entry *list;
    const NETDSD_entry *ds;
    bool operator==(const Key &o) const { return list == o.list && ds == o.ds; }
};

struct KeyHash {
    size_t operator()(const Key &k) const
    {
        return std::hash<const void *>()(k.list) * 31u + std::hash<const void *>()(k.ds);
    }
};

struct Cache {
    std::unordered_map<Key, std::unique_ptr<Plan>, KeyHash> plans;
    // Stale plans that other plans may still point at; freed with them.
    std::vector<std::unique_ptr<Plan>> retired;
};

// Exit handlers may still pack (the server writes its state file from
// one) after the thread's objects are gone: the cache is reached through a
// plain pointer, which the reaper clears when it frees the cache.
thread_local Cache *t_cache_ptr = nullptr;

struct Reaper {
    ~Reaper()
    {
        delete t_cache_ptr;
        t_cache_ptr = nullptr;
    }
};
thread_local Reaper t_reaper;

Cache &cache()
{
    if (!t_cache_ptr) {
        t_cache_ptr = new Cache;
        (void)&t_reaper;
    }
    return *t_cache_ptr;
}

bool fill_reports(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds, int depth)
{
    if (depth > k_max_depth)
        return true;
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        if (f->ft >= NETDSD_FT_COUNT)
            return true;
        if (f->ft == NETDSD_FT_BIN && f->count > 0) {
            const NETDSD_entry *n = usable_ds(list, count, f->type_name, f->size);
            if (n && fill_reports(list, count, n, depth + 1))
                return true;
        }
    }
    return false;
}

void put16(std::string &s, uint32_t v)
{
    s += (char)(v & 0xFF);
    s += (char)((v >> 8) & 0xFF);
}

// Names are constant texts: one at the same place is the same name.
bool same_name(const char *at, const std::string &planned, const char *now)
{
    return now == at || (now != NULL && at != NULL && planned == now);
}

// A list rebuilt at the same place may keep the address and the field
// count of a description but not its layout: the plan must still match it,
// and so must the plans of its nested descriptions.
bool plan_current(const Plan *p, int depth)
{
    const NETDSD_entry *ds = p->ds;
    if (depth > k_max_depth)
        return true;
    if (ds->total_size != p->total_size || ds->count_fields != p->fields.size() ||
        !same_name(p->name_at, p->name, ds->name))
        return false;
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        const FieldPlan &fp = p->fields[i];
        if (f->ft != fp.ft || f->offset != fp.offset || f->count != fp.count || f->size != fp.size ||
            !same_name(fp.name_at, fp.name, f->name) ||
            (f->ft == NETDSD_FT_BIN && !same_name(fp.type_at, fp.type_name, f->type_name)) ||
            (fp.nested && !plan_current(fp.nested, depth + 1)))
            return false;
    }
    return true;
}

Plan *build(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds, int depth)
{
    Key k{list, ds};
    auto it = cache().plans.find(k);
    if (it != cache().plans.end()) {
        if (plan_current(it->second.get(), 0))
            return it->second.get();
        cache().retired.push_back(std::move(it->second));
    }
    if (depth > k_max_depth)
        return nullptr;
    auto p = std::make_unique<Plan>();
    Plan *plan = p.get();
    cache().plans[k] = std::move(p);
    plan->ds = ds;
    plan->name_at = ds->name;
    plan->name = ds->name;
    plan->total_size = ds->total_size;
    plan->name_len = strlen(ds->name);
    plan->head = '\x01';
    put16(plan->head, (uint32_t)plan->name_len);
    plan->head.append(ds->name, plan->name_len & 0xFFFF);
    put16(plan->head, ds->count_fields);
    plan->fits = ds_fits(ds);
    plan->fill_reports = fill_reports(list, count, ds, 0);
    plan->last_len = 0;
    if (plan->fits && !plan->fill_reports) {
        plan->fill.resize(ds->total_size);
        fill_described(list, count, ds, plan->fill.data());
    }
    plan->fields.resize(ds->count_fields);
    // Whole before the nested plans are made: a nested look-up that meets
    // this plan finds it current.
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        FieldPlan &fp = plan->fields[i];
        size_t flen = strlen(f->name) & 0xFFFF;
        put16(fp.head, (uint32_t)flen);
        fp.head.append(f->name, flen);
        put16(fp.head, (uint32_t)f->ft);
        if (f->ft < NETDSD_FT_COUNT && g_netpack_field_send_count[f->ft])
            put16(fp.head, f->count);
        fp.nested = nullptr;
        fp.name_at = f->name;
        fp.name = f->name;
        fp.type_at = f->type_name;
        fp.type_name = f->type_name ? f->type_name : "";
        fp.ft = f->ft;
        fp.offset = f->offset;
        fp.count = f->count;
        fp.size = f->size;
    }
    for (uint32_t i = 0; i < ds->count_fields; i++) {
        const NETDSD_field *f = &ds->fields[i];
        FieldPlan &fp = plan->fields[i];
        if (f->ft == NETDSD_FT_BIN)
            if (const NETDSD_entry *n = usable_ds(list, count, f->type_name, f->size))
                fp.nested = build(list, count, n, depth + 1);
    }
    return plan;
}

} // namespace

Plan *plan_for(const NETDSD_entry *list, uint32_t count, const NETDSD_entry *ds)
{
    if (!ds)
        return nullptr;
    // Dropping all plans at once keeps the nested pointers of the others
    // valid: no plan outlives the plans it points at.
    if (cache().plans.size() + cache().retired.size() >= k_max_plans) {
        cache().plans.clear();
        cache().retired.clear();
    }
    return build(list, count, ds, 0);
}

const NETDSD_field *plan_field(Plan *p, uint32_t pos, const uint8_t *name, size_t n)
{
    if (pos < p->slots.size()) {
        const Slot &s = p->slots[pos];
        if (s.name.size() == n && same_bytes(s.name.data(), name, n))
            return s.local;
    }
    const NETDSD_field *lf = find_field_n(p->ds, name, n);
    if (pos < p->ds->count_fields + k_extra_slots) {
        if (pos >= p->slots.size())
            p->slots.resize(pos + 1);
        p->slots[pos].name.assign((const char *)name, n);
        p->slots[pos].local = lf;
    }
    return lf;
}

} // namespace netpack
