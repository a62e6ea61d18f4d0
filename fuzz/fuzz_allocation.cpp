// Parses arbitrary bytes with each allocation failing in turn, every one the
// unfailed parse makes: "out of memory" where it fails, the same tokens
// before it, never more than two blocks, nothing leaked, and reading on
// after json_reset. The input's length picks the source kind (buffer,
// stream, callback) and the mode, so that each run stays cheap and the
// fuzzer reaches every combination.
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
    tarnel_test::abort_on_fault(
        tarnel_test::sweep_allocation_failures(bytes, kind, streaming).fault);
    return 0;
}
