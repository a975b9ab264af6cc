// Build tool: reads the payload declarations of net_ds/ as text and writes
// the message catalogue and the structure descriptions as C++ sources.
// Offsets, counts and sizes are left to the compiler (offsetof, sizeof);
// the tool only names things and sorts them.
//
// Usage: netds_gen OUTDIR UNDESCRIBED_LIST REVISION HEADER...
// A malformed declaration is reported as "file:line: error: text" and the
// tool exits with status 1, which fails the build.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Where {
    std::string file;
    int line = 0;
};

struct Field {
    Where at;
    std::string decl_type; // as written: "double", "unsigned short", "NET_X"
    std::string name;
    bool array = false;
    std::string comment;
    // Resolved after parsing.
    std::string ft;        // NETDSD_FT_...
    std::string type_name; // the description's type_name text
    int wire = 0;          // wire size of a scalar or array element, 0 otherwise
    bool is_enum = false;
};

struct Struct {
    Where at;
    std::string name;
    std::vector<Field> fields;
};

struct Message {
    Where at;
    std::string name;
    std::string ds; // empty for none
    std::vector<std::string> entries;
};

struct Scalar {
    const char *decl;
    const char *ft;
    const char *type_name;
    int wire;
};

// Declared element type -> field type. The 32-bit forms of long, size_t and
// time_t keep the memory layout equal to the wire layout on every platform.
const Scalar k_scalars[] = {
    {"BOOL", "BOOL", "BOOL", 1},
    {"char", "CHAR", "char", 1},
    {"BYTE", "BYTE", "BYTE", 1},
    {"short", "SHORT", "short", 2},
    {"unsigned short", "USHORT", "unsigned short", 2},
    {"WORD", "USHORT", "WORD", 2},
    {"int", "INT", "int", 4},
    {"unsigned int", "UINT", "unsigned int", 4},
    {"DWORD", "UINT", "DWORD", 4},
    {"LONG32", "LONG", "long", 4},
    {"ULONG32", "ULONG", "unsigned long", 4},
    {"SIZET32", "SIZET", "size_t", 4},
    {"TIME32", "TIME", "time_t", 4},
    {"FTIME", "FTIME", "FTIME", 8},
    {"double", "DOUBLE", "double", 8},
    {"float", "FLOAT", "float", 4},
};

const char *const k_platform_types[] = {"long", "unsigned long", "size_t", "time_t", "long long",
                                        "unsigned long long", "unsigned char", "signed char", "bool"};

bool g_failed = false;

void error(const Where &at, const std::string &text)
{
    std::fprintf(stderr, "%s:%d: error: %s\n", at.file.c_str(), at.line, text.c_str());
    g_failed = true;
}

[[noreturn]] void fatal(const std::string &text)
{
    std::fprintf(stderr, "netds_gen: error: %s\n", text.c_str());
    std::exit(1);
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b]))
        b++;
    while (e > b && std::isspace((unsigned char)s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

bool is_ident_start(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// A small cursor over one line of text.
struct Cursor {
    const std::string &s;
    size_t i = 0;
    explicit Cursor(const std::string &text) : s(text) {}
    void ws()
    {
        while (i < s.size() && std::isspace((unsigned char)s[i]))
            i++;
    }
    bool eat(char c)
    {
        ws();
        if (i < s.size() && s[i] == c) {
            i++;
            return true;
        }
        return false;
    }
    bool ident(std::string &out)
    {
        ws();
        if (i >= s.size() || !is_ident_start(s[i]))
            return false;
        size_t b = i;
        while (i < s.size() && is_ident_char(s[i]))
            i++;
        out = s.substr(b, i - b);
        return true;
    }
    bool word(const char *w)
    {
        size_t save = i;
        std::string id;
        if (ident(id) && id == w)
            return true;
        i = save;
        return false;
    }
    // "text" without escapes.
    bool literal(std::string &out, std::string &why)
    {
        ws();
        if (i >= s.size() || s[i] != '"')
            return false;
        size_t b = ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\') {
                why = "escapes are not allowed in a group entry";
                return false;
            }
            i++;
        }
        if (i >= s.size()) {
            why = "unterminated group entry";
            return false;
        }
        out = s.substr(b, i - b);
        i++;
        return true;
    }
    // Rest of the line must be empty or a // comment.
    bool end_or_comment()
    {
        ws();
        return i >= s.size() || s.compare(i, 2, "//") == 0;
    }
};

struct Parser {
    std::vector<Struct> structs;
    std::vector<Message> messages;
    std::map<std::string, Where> enums;

    void parse_file(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            fatal("cannot read " + path);
        std::string raw;
        Where at{path, 0};
        enum { TOP, IN_STRUCT, IN_ENUM } state = TOP;
        bool continued = false;
        while (std::getline(in, raw)) {
            at.line++;
            std::string line = trim(raw);
            if (continued) {
                continued = !line.empty() && line.back() == '\\';
                continue;
            }
            if (line.empty() || line.compare(0, 2, "//") == 0)
                continue;
            if (state == IN_ENUM) {
                if (line.find("};") != std::string::npos)
                    state = TOP;
                continue;
            }
            if (state == IN_STRUCT) {
                if (line.compare(0, 2, "};") == 0 && Cursor(line.substr(2)).end_or_comment()) {
                    if (structs.back().fields.empty())
                        error(structs.back().at, "structure " + structs.back().name + " has no fields");
                    state = TOP;
                    continue;
                }
                parse_field(line, at);
                continue;
            }
            if (line[0] == '#') {
                continued = line.back() == '\\';
                continue;
            }
            if (line.compare(0, 12, "NETMSG_DECL(") == 0) {
                parse_message(line, at);
                continue;
            }
            Cursor c(line);
            std::string name;
            if (c.word("struct")) {
                if (!c.ident(name) || !c.eat('{') || !c.end_or_comment()) {
                    error(at, "expected 'struct NAME {' on one line");
                    continue;
                }
                structs.push_back(Struct{at, name, {}});
                state = IN_STRUCT;
                continue;
            }
            if (c.word("enum")) {
                if (!c.ident(name) || !c.eat(':') || !c.word("DWORD") || !c.eat('{')) {
                    error(at, "expected 'enum NAME : DWORD {'");
                    continue;
                }
                if (!enums.emplace(name, at).second)
                    error(at, "enumeration " + name + " declared twice");
                if (line.find("};") == std::string::npos)
                    state = IN_ENUM;
                continue;
            }
            error(at, "unexpected text: " + line);
        }
        if (state == IN_STRUCT)
            error(structs.back().at, "structure " + structs.back().name + " is not closed with '};'");
        else if (state == IN_ENUM)
            error(at, "enumeration is not closed with '};'");
    }

    void parse_field(const std::string &line, const Where &at)
    {
        Field f;
        f.at = at;
        std::string body = line;
        size_t cpos = line.find("//");
        if (cpos != std::string::npos) {
            body = line.substr(0, cpos);
            f.comment = trim(line.substr(cpos + 2));
        }
        Cursor c(body);
        std::string t1, t2;
        if (!c.ident(t1)) {
            error(at, "expected a field: TYPE name; or TYPE name[COUNT];");
            return;
        }
        if (t1 == "unsigned" || t1 == "signed" || t1 == "long") {
            size_t save = c.i;
            if (c.ident(t2)) {
                Cursor look(body);
                look.i = c.i;
                std::string after;
                // "unsigned short x;" has two more identifiers; "long x;" only one.
                if (look.ident(after))
                    t1 += " " + t2;
                else
                    c.i = save;
            }
        }
        f.decl_type = t1;
        if (!c.ident(f.name)) {
            error(at, "expected a field name after " + t1);
            return;
        }
        if (c.eat('[')) {
            size_t close = body.find(']', c.i);
            if (close == std::string::npos || trim(body.substr(c.i, close - c.i)).empty()) {
                error(at, "array count of field " + f.name + " is malformed");
                return;
            }
            c.i = close + 1;
            f.array = true;
            if (c.eat('[')) {
                error(at, "field " + f.name + ": only one array dimension is allowed");
                return;
            }
        }
        if (!c.eat(';') || !Cursor(body.substr(c.i)).end_or_comment()) {
            error(at, "field " + f.name + ": expected ';' ending the declaration (one field per line)");
            return;
        }
        for (const Field &o : structs.back().fields)
            if (o.name == f.name) {
                error(at, "field " + f.name + " declared twice in " + structs.back().name);
                return;
            }
        structs.back().fields.push_back(f);
    }

    void parse_message(const std::string &line, const Where &at)
    {
        Cursor c(line);
        c.i = 12;
        Message m;
        m.at = at;
        std::string ds, why;
        if (!c.ident(m.name) || !c.eat(',') || !c.ident(ds)) {
            error(at, "expected NETMSG_DECL(MSG_NAME, STRUCTURE or NONE, \"entry\", ...)");
            return;
        }
        if (ds != "NONE")
            m.ds = ds;
        while (c.eat(',')) {
            std::string e;
            if (!c.literal(e, why)) {
                error(at, why.empty() ? "expected a quoted group entry" : why);
                return;
            }
            if (e.empty()) {
                error(at, "empty group entry in " + m.name);
                return;
            }
            m.entries.push_back(e);
        }
        if (!c.eat(')') || !c.end_or_comment()) {
            error(at, "expected ')' closing NETMSG_DECL of " + m.name);
            return;
        }
        if (m.entries.empty()) {
            error(at, "message " + m.name + " has no group entry");
            return;
        }
        messages.push_back(m);
    }
};

std::string c_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += (char)ch;
        } else if (ch < 0x20 || ch >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", ch);
            out += buf;
        } else {
            out += (char)ch;
        }
    }
    return out + "\"";
}

// Writes a file only when its content changed, so that an unchanged
// catalogue does not rebuild everything that includes it.
void write_if_changed(const std::string &path, const std::string &text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text)
                return;
        }
    }
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            fatal("cannot write " + tmp);
        out << text;
        if (!out)
            fatal("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        fatal("cannot rename " + tmp);
}

std::string base_name(const std::string &path)
{
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        fatal("usage: netds_gen OUTDIR UNDESCRIBED_LIST REVISION HEADER...");
    std::string outdir = argv[1];
    std::string listpath = argv[2];
    std::string revision = argv[3];
    std::vector<std::string> headers(argv + 4, argv + argc);
    std::sort(headers.begin(), headers.end(),
              [](const std::string &a, const std::string &b) { return base_name(a) < base_name(b); });

    Parser p;
    for (const std::string &h : headers)
        p.parse_file(h);

    // Structures not described yet.
    std::map<std::string, Where> undescribed;
    {
        std::ifstream in(listpath);
        if (!in)
            fatal("cannot read " + listpath);
        std::string raw;
        Where at{listpath, 0};
        while (std::getline(in, raw)) {
            at.line++;
            std::string name = trim(raw);
            if (name.empty() || name[0] == '#')
                continue;
            bool ok = is_ident_start(name[0]);
            for (char ch : name)
                ok = ok && is_ident_char(ch);
            if (!ok)
                error(at, "not a structure name: " + name);
            else if (!undescribed.emplace(name, at).second)
                error(at, name + " is listed twice");
        }
    }

    std::map<std::string, const Struct *> by_name;
    for (const Struct &s : p.structs) {
        auto [it, fresh] = by_name.emplace(s.name, &s);
        if (!fresh)
            error(s.at, "structure " + s.name + " already declared at " + it->second->at.file + ":" +
                            std::to_string(it->second->at.line));
        if (p.enums.count(s.name))
            error(s.at, s.name + " is declared both as a structure and as an enumeration");
        auto u = undescribed.find(s.name);
        if (u != undescribed.end())
            error(u->second, s.name + " is declared at " + s.at.file + ":" + std::to_string(s.at.line) +
                                 "; remove it from the list of undescribed structures");
    }

    // Resolve field types.
    for (Struct &s : p.structs) {
        for (Field &f : s.fields) {
            const Scalar *sc = nullptr;
            for (const Scalar &k : k_scalars)
                if (f.decl_type == k.decl)
                    sc = &k;
            if (sc) {
                f.ft = std::string("NETDSD_FT_") + (f.array ? "A_" : "") + sc->ft;
                f.type_name = sc->type_name;
                f.wire = sc->wire;
            } else if (p.enums.count(f.decl_type)) {
                f.ft = f.array ? "NETDSD_FT_A_UINT" : "NETDSD_FT_UINT";
                f.type_name = f.decl_type;
                f.wire = 4;
                f.is_enum = true;
            } else if (f.decl_type == "STRING") {
                if (!f.array)
                    error(f.at, "text field " + f.name + " must be an array: STRING " + f.name + "[N];");
                f.ft = "NETDSD_FT_STRING";
                f.type_name = "STRING";
            } else if (by_name.count(f.decl_type)) {
                f.ft = "NETDSD_FT_BIN";
                f.type_name = f.decl_type;
            } else if (undescribed.count(f.decl_type)) {
                error(f.at, "field " + f.name + " nests " + f.decl_type +
                                ", which is listed as not yet described; declare it first");
            } else {
                bool platform = false;
                for (const char *pt : k_platform_types)
                    platform = platform || f.decl_type == pt;
                if (platform)
                    error(f.at, "field " + f.name + ": platform type '" + f.decl_type +
                                    "' is not allowed in a payload; use LONG32, ULONG32, SIZET32, TIME32, BOOL or BYTE");
                else
                    error(f.at, "field " + f.name + ": unknown type '" + f.decl_type + "'");
            }
        }
    }

    // Messages.
    std::set<std::string> msg_names;
    for (const Message &m : p.messages) {
        if (!msg_names.insert(m.name).second)
            error(m.at, "message " + m.name + " declared twice");
        if (by_name.count(m.name) || p.enums.count(m.name))
            error(m.at, "message name " + m.name + " clashes with a structure or enumeration");
        if (!m.ds.empty() && !by_name.count(m.ds) && !undescribed.count(m.ds))
            error(m.at, "message " + m.name + " carries " + m.ds +
                            ", which is neither declared nor listed as not yet described");
    }
    if (p.messages.empty())
        fatal("no NETMSG_DECL rows found");
    if (g_failed)
        return 1;

    std::vector<Message> msgs = p.messages;
    std::sort(msgs.begin(), msgs.end(), [](const Message &a, const Message &b) { return a.name < b.name; });
    std::vector<const Struct *> sorted;
    for (auto &kv : by_name)
        sorted.push_back(kv.second);

    const char *banner = "// Generated by netds_gen from net_ds/; do not edit.\n";

    // msg_list.h: the enumeration.
    {
        std::ostringstream o;
        o << banner << "#pragma once\n\n#include <cstdint>\n\n";
        o << "// Message types, numbered by the byte order of their names.\n";
        o << "enum NETMSG_type : int32_t {\n";
        for (size_t i = 0; i < msgs.size(); i++)
            o << "    " << msgs[i].name << " = " << i << ",\n";
        o << "};\n\n";
        o << "#define NETMSG_TYPE_COUNT " << msgs.size() << "u\n";
        write_if_changed(outdir + "/msg_list.h", o.str());
    }

    // net_msg_desc.h/.cpp: both copies of the catalogue.
    {
        std::ostringstream h;
        h << banner << "#pragma once\n\n#include <cstdint>\n\n#include \"msg_list.h\"\n\n";
        h << "struct NETMSG_entry {\n"
             "    NETMSG_type msg;\n"
             "    const char *name;\n"
             "    // NUL-terminated entries closed by an empty one.\n"
             "    const char *meta_types;\n"
             "    // Payload structure name, or null for a message without payload.\n"
             "    const char *ds_tie;\n"
             "};\n\n";
        h << "// The program copy.\n";
        h << "extern const NETMSG_entry _nmsg_list_ext[" << msgs.size() << "];\n";
        h << "extern const uint32_t _nmsg_list_count_ext;\n";
        h << "// The library's own copy, for its internal handlers.\n";
        h << "extern const NETMSG_entry _nmsg_list[" << msgs.size() << "];\n";
        h << "extern const uint32_t _nmsg_list_count;\n";
        write_if_changed(outdir + "/net_msg_desc.h", h.str());

        std::ostringstream c;
        c << banner << "#include \"net_msg_desc.h\"\n\n";
        for (const char *suffix : {"", "_ext"}) {
            c << "const NETMSG_entry _nmsg_list" << suffix << "[" << msgs.size() << "] = {\n";
            for (const Message &m : msgs) {
                c << "    {" << m.name << ", " << c_string(m.name) << ", ";
                for (const std::string &e : m.entries)
                    c << c_string(e) << " \"\\0\" ";
                c << ", " << (m.ds.empty() ? std::string("nullptr") : c_string(m.ds)) << "},\n";
            }
            c << "};\n";
            c << "const uint32_t _nmsg_list_count" << suffix << " = " << msgs.size() << ";\n\n";
        }
        write_if_changed(outdir + "/net_msg_desc.cpp", c.str());
    }

    // net_ds_desc.h: every payload structure.
    {
        std::ostringstream h;
        h << banner << "#pragma once\n\n";
        for (const std::string &hd : headers)
            h << "#include \"net_ds/" << base_name(hd) << "\"\n";
        write_if_changed(outdir + "/net_ds_desc.h", h.str());
    }

    // ds_desc.h/.cpp: both copies of the descriptions.
    {
        size_t nfields = 0;
        for (const Struct *s : sorted)
            nfields += s->fields.size();
        std::ostringstream h;
        h << banner << "#pragma once\n\n#include <cstdint>\n\n#include \"netdesc.h\"\n\n";
        h << "// " << sorted.size() << " structures, " << nfields << " fields per copy.\n";
        h << "extern const NETDSD_entry _ndsd_structures_ext[" << sorted.size() << "];\n";
        h << "extern const uint32_t _ndsd_structures_count_ext;\n";
        h << "extern const NETDSD_entry _ndsd_structures[" << sorted.size() << "];\n";
        h << "extern const uint32_t _ndsd_structures_count;\n\n";
        for (const Struct *s : sorted) {
            h << "extern const NETDSD_field _ndsd_fl_" << s->name << "[" << s->fields.size() << "];\n";
            h << "extern const NETDSD_field _ndsd_fl_ext_" << s->name << "[" << s->fields.size() << "];\n";
        }
        write_if_changed(outdir + "/ds_desc.h", h.str());

        std::ostringstream c;
        c << banner << "#include \"ds_desc.h\"\n\n#include <cstddef>\n#include <type_traits>\n\n"
          << "#include \"net_ds_desc.h\"\n\n";
        c << "#define VAK_NDSD_ELEM(T, f) std::remove_all_extents_t<decltype(T::f)>\n";
        c << "#define VAK_NDSD_SIZE(T, f) ((uint32_t)sizeof(VAK_NDSD_ELEM(T, f)))\n";
        c << "#define VAK_NDSD_COUNT(T, f) ((uint32_t)(sizeof(T::f) / sizeof(VAK_NDSD_ELEM(T, f))))\n\n";
        // Compile-time checks: what the tool read must be what the compiler sees.
        for (const Struct *s : sorted) {
            std::string where = s->at.file + ":" + std::to_string(s->at.line);
            c << "static_assert(std::is_standard_layout_v<" << s->name << "> && std::is_trivially_copyable_v<"
              << s->name << ">, " << c_string(where + ": " + s->name + " must be a plain structure") << ");\n";
            for (const Field &f : s->fields) {
                std::string fw = f.at.file + ":" + std::to_string(f.at.line) + ": " + s->name + "." + f.name;
                std::string elem = "VAK_NDSD_ELEM(" + s->name + ", " + f.name + ")";
                c << "static_assert(" << (f.array ? "" : "!") << "std::is_array_v<decltype(" << s->name
                  << "::" << f.name << ")>, " << c_string(fw + ": array form differs from the declaration")
                  << ");\n";
                c << "static_assert(VAK_NDSD_COUNT(" << s->name << ", " << f.name << ") <= 0xFFFF, "
                  << c_string(fw + ": more elements than a package can count") << ");\n";
                std::string want = f.decl_type == "STRING" ? "STRING" : f.decl_type;
                if (f.is_enum)
                    c << "static_assert(std::is_enum_v<" << elem << "> && sizeof(" << elem << ") == 4, "
                      << c_string(fw + ": enumeration must be 32 bits") << ");\n";
                c << "static_assert(std::is_same_v<" << elem << ", " << want << ">, "
                  << c_string(fw + ": element type differs from the declaration") << ");\n";
                if (f.wire)
                    c << "static_assert(sizeof(" << elem << ") == " << f.wire << ", "
                      << c_string(fw + ": element size differs from the wire size") << ");\n";
            }
        }
        c << "\n";
        for (const char *suffix : {"", "_ext"}) {
            for (const Struct *s : sorted) {
                std::vector<Field> fl = s->fields;
                std::sort(fl.begin(), fl.end(), [](const Field &a, const Field &b) { return a.name < b.name; });
                c << "const NETDSD_field _ndsd_fl" << suffix << "_" << s->name << "[" << fl.size() << "] = {\n";
                for (const Field &f : fl)
                    c << "    {" << f.ft << ", " << c_string(f.name) << ", (uint32_t)offsetof(" << s->name << ", "
                      << f.name << "), VAK_NDSD_COUNT(" << s->name << ", " << f.name << "), "
                      << c_string(f.comment) << ", VAK_NDSD_SIZE(" << s->name << ", " << f.name << "), "
                      << c_string(f.type_name) << "},\n";
                c << "};\n";
            }
            c << "\nconst NETDSD_entry _ndsd_structures" << suffix << "[" << sorted.size() << "] = {\n";
            for (const Struct *s : sorted)
                c << "    {_ndsd_fl" << suffix << "_" << s->name << ", " << s->fields.size() << ", "
                  << c_string(s->name) << ", (uint32_t)sizeof(" << s->name << ")},\n";
            c << "};\n";
            c << "const uint32_t _ndsd_structures_count" << suffix << " = " << sorted.size() << ";\n\n";
        }
        write_if_changed(outdir + "/ds_desc.cpp", c.str());
    }

    // revision.h/.cpp
    {
        write_if_changed(outdir + "/revision.h",
                         std::string(banner) + "#pragma once\n\n// The library's revision text, written into every data file.\n"
                                               "extern const char g_libvak2_revision[];\n");
        write_if_changed(outdir + "/revision.cpp", std::string(banner) + "#include \"revision.h\"\n\nconst char g_libvak2_revision[] = " +
                                                       c_string(revision) + ";\n");
    }
    return 0;
}
