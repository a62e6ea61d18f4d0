// tarnel check: validation of files, whole or a line at a time, on one core
// or several.
#ifndef TARNEL_TOOLS_CHECK_HPP
#define TARNEL_TOOLS_CHECK_HPP

#include "output.hpp"

#include <string>
#include <vector>

namespace tarnel_tool {

struct CheckOptions {
    bool single = false;     // exactly one value per file
    bool lines = false;      // exactly one value per line
    bool keep_going = false; // every bad record, each resumed at the next line
    bool verbose = false;
    unsigned jobs = 0; // parts of a mapped file read at once with lines; 0: the cores
};

// Returns the exit status; stops at a write error on out.
int run_check(const std::vector<std::string> &files, const CheckOptions &options, Output &out);

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_CHECK_HPP
