// Calls of a callback source's functions, made from a shared library of their
// own (bench/calls.cpp): the floor under the callbacks row.
#ifndef TARNEL_BENCH_CALLS_HPP
#define TARNEL_BENCH_CALLS_HPP

#include <cstddef>

namespace bench {

// Calls call(user) count times, a callback source's get or peek; returns the
// sum of what the calls gave, so that none is left out.
unsigned make_calls(int (*call)(void *), void *user, std::size_t count);

} // namespace bench

#endif
