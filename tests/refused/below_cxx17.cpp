// tarnel.hpp says plainly when the language is older than C++17.
#include <tarnel.hpp>

int main() {
    tarnel::parser parser{std::string_view("[1]")};
    return parser.next() == tarnel::token::array ? 0 : 1;
}
