// Calls of a callback source's functions, made from a shared library of their
// own (bench/calls.cpp): the floor under the callbacks row.
#ifndef TARNEL_BENCH_CALLS_HPP
#define TARNEL_BENCH_CALLS_HPP

#include <tarnel.h>

#include <cstddef>

namespace bench {

// Calls get(user), or peek(user), count times; returns the sum of what they
// gave, so that no call is left out.
unsigned call_get(json_user_get_fn get, void *user, std::size_t count);
unsigned call_peek(json_user_peek_fn peek, void *user, std::size_t count);

} // namespace bench

#endif
