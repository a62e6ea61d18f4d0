// The floor under the callbacks row makes its calls from here, a shared
// library of its own, as tarnel's callback source makes them from
// libtarnel: on some processors (the AMD EPYC that the README's figures come
// from among them) a call through a pointer from a shared library into the
// program, with its return, costs about a nanosecond more than one within
// either, and a floor timed within the program would leave that out.
#include "calls.hpp"

namespace bench {

unsigned make_calls(int (*call)(void *), void *user, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<unsigned>(call(user));
    }
    return sum;
}

} // namespace bench
