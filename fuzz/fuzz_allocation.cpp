// Parses arbitrary bytes with each allocation failing in turn, every one the
// unfailed parse makes: "out of memory" where it fails, the same tokens
// before it, never more than two blocks, nothing leaked, and reading on
// after json_reset. The input's length picks the source kind (buffer,
// stream, callback), the mode and whether the tokens are read by json_next
// or in batches (of 1, 3 or 64), so that each run stays cheap and the fuzzer
// reaches every combination.
#include "fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using tarnel_test::Source;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    constexpr Source kinds[] = {Source::buffer, Source::stream, Source::callback};
    const Source kind = kinds[size % 3];
    const bool streaming = (size / 3) % 2 == 0;
    constexpr std::size_t capacities[] = {0, 1, 3, 64}; // 0: json_next
    const std::size_t capacity = capacities[(size / 6) % 4];
    tarnel_test::abort_on_fault(
        capacity == 0
            ? tarnel_test::sweep_allocation_failures(bytes, kind, streaming).fault
            : tarnel_test::sweep_batch_allocation_failures(bytes, kind, streaming, capacity).fault);
    return 0;
}
