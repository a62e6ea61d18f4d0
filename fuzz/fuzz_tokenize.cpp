// Tokenizes arbitrary bytes to the end, with streaming on and off, mixing in
// json_peek, the skips, raw source access, json_reset and mode changes as
// the input's own bytes choose, and checks every answer. The same session
// over a buffer, a stream and a callback with signed bytes must agree.
#include "fuzz_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    tarnel_test::abort_on_fault(tarnel_test::check_session(bytes));
    return 0;
}
