// vak2.dmtmodel: the CCN growth-column model behind a line protocol. The
// first input line names the parameter file; each further case line is
// answered by one line with the supersaturation in percent.
#include <cstdio>
#include <cstdlib>

#include "dmt_case.h"
#include "dmt_diag.h"

int main()
{
    char path[dmt::PATH_MAX_CHARS + 1];
    if (!dmt::read_param_path(stdin, path)) {
        DMT_NOTE("no parameter file path on standard input");
        return EXIT_FAILURE;
    }
    dmt::CaseLine cl;
    dmt::Params prm;
    bool end;
    while (dmt::input(stdin, path, &cl, &prm, &end))
        dmt::write_answer(stdout, dmt::run_case(cl, prm));
    return end ? EXIT_SUCCESS : EXIT_FAILURE;
}
