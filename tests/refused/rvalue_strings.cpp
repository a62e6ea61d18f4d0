// A parser over a string reads it in place, so every rvalue string and
// stream is refused: it would be gone before the parser reads it. The
// lvalues beside them are taken.
#include <tarnel.hpp>

#include <memory_resource>
#include <sstream>
#include <string>
#include <utility>

std::string make_string() { return "[1]"; }
const std::string make_const_string() { return "[1]"; }

int main() {
    std::string kept = "[1]";
    const std::string const_kept = "[2]";
    std::istringstream stream("[3]");
    tarnel::parser from_kept{kept};
    tarnel::parser from_const_kept{const_kept};
    tarnel::parser from_stream{stream};
#if REFUSED == 1
    tarnel::parser refused{make_string()};
#elif REFUSED == 2
    tarnel::parser refused{make_const_string()};
#elif REFUSED == 3
    tarnel::parser refused{std::move(kept)};
#elif REFUSED == 4
    tarnel::parser refused{std::move(const_kept)};
#elif REFUSED == 5
    tarnel::parser refused{std::pmr::string("[1]")};
#elif REFUSED == 6
    tarnel::parser refused(std::istringstream("[1]"));
#endif
    return from_kept.next() == from_const_kept.next() && from_stream.next() == tarnel::token::array
               ? 0
               : 1;
}
