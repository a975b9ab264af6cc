/*
 * Cuts the capture at line ends and keeps the lines in order, empty ones included.
 */
#include "diag_lines.h"

#include <sstream>

#include "diag.h"

std::vector<std::string> diag_texts(const std::string &captured)
{
    std::vector<std::string> out;
    std::istringstream in(captured);
    std::string line;
    std::string prefix = g_dbg_msg_title;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            line.erase(0, prefix.size());
        // The last " (" is taken, so earlier parentheses in the text stay.
        size_t tail = line.rfind(" (");
        if (tail != std::string::npos && line.back() == ')')
            line.erase(tail);
        out.push_back(line);
    }
    return out;
}
