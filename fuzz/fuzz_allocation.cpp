// Parses arbitrary bytes with each allocation failing in turn, every one the
// unfailed parse makes, from a buffer, a stream and a callback with
// streaming on and off: "out of memory" where it fails, the same tokens
// before it, nothing leaked, and reading on after json_reset.
#include "fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using tarnel_test::Source;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (Source kind : {Source::buffer, Source::stream, Source::callback}) {
        for (bool streaming : {true, false}) {
            tarnel_test::abort_on_fault(
                tarnel_test::sweep_allocation_failures(bytes, kind, streaming).fault);
        }
    }
    return 0;
}
