// The program around the solution: the case records on standard input, the
// parameter file, the per-case set-up and the answer line.
#pragma once

#include <cstdio>

namespace dmt {

// The answer written for a case that has none.
constexpr double MISSING = 9.999e-99;
constexpr int PATH_MAX_CHARS = 256;
constexpr int NAME_CHARS = 12;

struct CaseLine {
    float qtot, ratio, pabs, tin, tcold, thot;
    char casename[NAME_CHARS + 1]; // blank padded
};

// The values of the parameter file's value lines.
struct Params {
    bool parabolic;
    float rhsh, rhsam;
    int nx, nr;
    bool solve_flow, solve_t, solve_c;
    int maxit;
    float tol;
    float urf_u, urf_p, urf_t, urf_c;
    int solver_u, solver_p, solver_t, solver_c;
    float pavg;
    int span;   // 0 when the file has no line 36
    float atol;
};

// The first line: the parameter file's path without trailing blanks, at
// most 256 characters. False at end of input.
bool read_param_path(FILE *in, char path[PATH_MAX_CHARS + 1]);

// The next case; lines that cannot be read as six numbers and a name are
// skipped. False at end of input.
bool read_case(FILE *in, CaseLine *out);
// One line on its own: 1 = a whole case, 0 = more values needed, -1 = unreadable.
int parse_case_text(const char *text, CaseLine *out);

// Reads lines 1 to 34; on failure reports the file, line and reason.
bool read_params(const char *path, Params *out);

// The next case and the parameter file as it stands now. False when the
// program ends: *end is true at the end of input, false when the parameter
// file could not be read (reported).
bool input(FILE *in, const char *parpath, CaseLine *cl, Params *prm, bool *end);

// Copies the case and the parameters into the shared blocks and places the
// nodes; false (with a message) when the parameters leave nothing to solve.
bool setup_case(const CaseLine &cl, const Params &prm);

// Sets the case up, solves it and returns its answer in percent, or MISSING
// for a case that is refused or has no finite answer.
double run_case(const CaseLine &cl, const Params &prm);

// " <answer>\n", flushed at once.
void write_answer(FILE *out, double value);
void trvflush(FILE *out);

// Text utilities on blank-padded fields of len characters.
int chrbln(const char *text, int len);
void appendext(char *name, int len, const char *ext, int replace);
void rplstr(char *text, int len, const char *pat, const char *rep, int *flag);
void pushend(FILE *unit);
void shftrght(char *text, int len);

// The file stem of a case name: at most 8 characters of letters, digits, '_'
// and '-' (anything else becomes '_'), so no name reaches outside the
// working directory. Empty when the name is blank.
void case_stem(const char casename[NAME_CHARS], char stem[9]);

} // namespace dmt
