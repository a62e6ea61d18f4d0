// Reads arbitrary bytes through every source kind and variant, with
// streaming on and off; every trace must equal the buffer's, and batches of
// every capacity from every kind must give json_next's tokens. This is what
// keeps the fast readers exact.
#include "fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (bool streaming : {true, false}) {
        tarnel_test::abort_on_fault(tarnel_test::compare_sources(bytes, streaming));
        tarnel_test::abort_on_fault(tarnel_test::compare_batches(bytes, streaming));
    }
    return 0;
}
