#include "envdisp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cursdialog.h"
#include "frame.h"
#include "util.h"

double ENV_calc_td(double T, double RH)
{
    if (IS_MVC(T) || IS_MVC(RH) || !(RH > 0 && RH <= 100) || !(T > -50 && T <= 50))
        return MVC;
    return 1.0 / (1.0 / (T + 273.15) - log(RH / 100.0) / 5423.0) - 273.15;
}

void ENV_separator(WINS_window *w, int row, const char *name)
{
    WINDOW *win = w->win;
    int cols = getmaxx(win);
    int normal = FRAME_attr_normal();
    wattrset(win, w->focused && !CURSDIALOG_active() ? FRAME_attr_focused() : normal);
    mvwaddch(win, row, 0, ACS_LTEE);
    mvwhline(win, row, 1, ACS_HLINE, cols - 2);
    mvwaddch(win, row, cols - 1, ACS_RTEE);
    if (name)
        WINS_center_string(w, name, row);
    wattrset(win, normal);
}

double ENV_frh(double wet, double ref)
{
    if (IS_MVC(wet) || IS_MVC(ref) || ref == 0)
        return MVC;
    return wet / ref;
}

double ENV_shown_td(double Td, double T, double RH)
{
    return IS_MVC(Td) ? ENV_calc_td(T, RH) : Td;
}

OZONEMON_row OZONEMON_status_row(DWORD flags, int state)
{
    if (flags & 0xCFFFFF)
        return flags & 0x7FFFF ? OZONEMON_ROW_FLAGS_RED : OZONEMON_ROW_FLAGS;
    return OZONEMON_state_name(state) ? OZONEMON_ROW_STATE : OZONEMON_ROW_NONE;
}

const char *OZONEMON_state_name(int state)
{
    static const char *const state_names[] = {"Zero", "Calibrate start zero", "Calibrate level 1", "Calibrate level 2",
                                              "Calibrate end zero"};
    return state >= 1 && state <= 5 ? state_names[state - 1] : NULL;
}

std::string PWD22_code_text(short code)
{
    static const struct {
        short code;
        const char *text;
    } named[] = {{0, "Clear"},
                 {4, "Haze/Smoke vis>1km"},
                 {5, "Haze/Smoke vis<1km"},
                 {10, "Mist"},
                 {20, "Old Fog"},
                 {21, "Old Fog/Precipitation"},
                 {22, "Old Fog/Drizzle"},
                 {23, "Old Fog/Rain"},
                 {24, "Old Fog/Snow"},
                 {25, "Old Fog/Freezing rain"},
                 {30, "Fog"},
                 {31, "Fog in patches"},
                 {32, "Thinning fog"},
                 {33, "Consistent fog"},
                 {34, "Thickening fog"},
                 {40, "Percipitation"},
                 {41, "Light/Med percipitation"},
                 {42, "Heavy percipitation"},
                 {50, "Drizzle"},
                 {51, "Slight drizzle"},
                 {52, "Moderate drizzle"},
                 {53, "Heavy drizzle"},
                 {54, "Slight freezing drizzle"},
                 {55, "Moderate freezing drizzle"},
                 {56, "Heavy freezing drizzle"},
                 {60, "Rain"},
                 {61, "Light rain"},
                 {62, "Moderate rain"},
                 {63, "Heavy rain"},
                 {64, "Light freezing rain"},
                 {65, "Moderate freezing rain"},
                 {66, "Heavy freezing rain"},
                 {67, "Light rain and snow"},
                 {68, "Moderate rain and snow"},
                 {70, "Snow"},
                 {71, "Light snow"},
                 {72, "Moderate snow"},
                 {73, "Heavy snow"},
                 {74, "Light ice pellets"},
                 {75, "Moderate ice pellets"},
                 {76, "Heavy ice pellets"},
                 {80, "Showers"},
                 {81, "Light rain showers"},
                 {82, "Moderate rain showers"},
                 {83, "Heavy rain showers"},
                 {84, "Violent rain showers"},
                 {85, "Light snow showers"},
                 {86, "Moderate snow showers"},
                 {87, "Heavy snow showers"}};
    if (code < 0 || code > 87) {
        char buf[32];
        snprintf(buf, sizeof buf, "INVALID PWC: %hd", code);
        return buf;
    }
    for (const auto &n : named)
        if (n.code == code)
            return n.text;
    return "INVALID";
}

std::vector<const CHANVIEW_var *> AINALL_select(const LL_TYPE *vars, int fm)
{
    std::vector<const CHANVIEW_var *> out;
    auto take = [&](const char *pat, bool no_raw) {
        for (const LL_NODE *n = vars->head; n; n = n->next) {
            const CHANVIEW_var *v = (const CHANVIEW_var *)n->data;
            if (pat && !UTIL_wildcard_match(v->name, pat))
                continue;
            if (no_raw && UTIL_wildcard_match(v->name, "*Raw*"))
                continue;
            out.push_back(v);
        }
    };
    switch (fm) {
    case AINALL_FM_Q:
        take("Q*", false);
        break;
    case AINALL_FM_PD:
        take("Pd*", false);
        break;
    case AINALL_FM_WINDS:
        take("WS*", true);
        take("WD*", true);
        break;
    default:
        take(NULL, false);
        break;
    }
    return out;
}

std::vector<AIN_TRH_Pair> AINALL_pairs(const LL_TYPE *vars)
{
    std::vector<AIN_TRH_Pair> pairs;
    for (const LL_NODE *n = vars->head; n; n = n->next) {
        const CHANVIEW_var *v = (const CHANVIEW_var *)n->data;
        if (v->name[0] != 'T' && v->name[0] != 'U')
            continue;
        char key[32];
        snprintf(key, sizeof key, "Td%s", v->name + 1);
        size_t i = 0;
        while (i < pairs.size() && UTIL_strcasecmp(pairs[i].name, key) < 0)
            i++;
        if (i == pairs.size() || UTIL_strcasecmp(pairs[i].name, key) != 0) {
            AIN_TRH_Pair p;
            memset(&p, 0, sizeof p);
            UTIL_strncpynt(p.name, key, sizeof p.name);
            pairs.insert(pairs.begin() + (long)i, p);
        }
        (v->name[0] == 'T' ? pairs[i].t : pairs[i].rh) = v;
    }
    return pairs;
}

int AINALL_pages(int n, int per_page, int *page)
{
    int pages = per_page > 0 ? (n + per_page - 1) / per_page : 0;
    if (*page > pages - 1)
        *page = pages - 1;
    if (*page < 0)
        *page = 0;
    return pages;
}

std::string AINALL_footer(int am, int fm, int pages)
{
    static const char *const ams[] = {"INSTANT ", "RUNNING AVG ", "LAST AVG "};
    static const char *const fms[] = {"ALL INPUTS ", "T/RH/Td ", "FLOWS ", "dP ", "WINDS "};
    std::string s = ams[am >= 0 && am <= 2 ? am : 0];
    s += fms[fm >= 0 && fm <= 4 ? fm : 0];
    if (pages > 1)
        s += "PRESS PGUP/PGDN TO SCROLL";
    return s;
}
