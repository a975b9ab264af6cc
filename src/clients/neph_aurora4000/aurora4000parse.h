// Replies of the Aurora 4000 that carry more than one number: the angle
// list and the parameter dump's zero lines.
#pragma once

#include "consts.h"
#include "net_ds/nephaurora4000.h"

constexpr int A4K_ANGLES = 18;

// "n,a1,...,an" (any run of ", \t\r\n" between): FALSE unless n is an
// integer 1 to 18 followed by n angles that each begin with a number
// above -1 and at most 180.
BOOL A4K_parse_angle_list(const char *rep, int *n, double angles[A4K_ANGLES]);

struct A4K_dump {
    double angle[A4K_ANGLES];
    double value[A4K_ANGLES][3]; // blue, green, red
    double T, P;
    int valid_angles; // angles from here on are invalidated at the end
};

void A4K_dump_begin(A4K_dump *d);
// One line of the dump; FALSE fails the dump.
BOOL A4K_dump_line(A4K_dump *d, const char *line);
// The zero results: angle zeros, the backgrounds at sample conditions and
// their shifts from the previous backgrounds in z.
void A4K_dump_end(const A4K_dump *d, NET_NEPHAURORA4000_Zero *z);
