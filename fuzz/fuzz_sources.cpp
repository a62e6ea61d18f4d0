// Reads arbitrary bytes through every source kind and variant, with
// streaming on and off; every trace must equal the buffer's, and batches of
// every capacity from every kind must give json_next's tokens. This is what
// keeps the fast readers exact. A block reader whose read fails at a byte
// that the input picks must give the buffer's tokens up to there, then
// "read error".
#include "fuzz_checks.hpp"
#include "reader_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr std::size_t windows[] = {1, 2, 3, 7, 64};

// The failing byte and the window, from the input's first two bytes, so
// that the fuzzer steers them with the text.
tarnel_test::ReaderShape failing_shape(const std::string &bytes) {
    const std::size_t first = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    const std::size_t second = bytes.size() < 2 ? 0 : static_cast<unsigned char>(bytes[1]);
    const std::size_t pick = first << 8 | second;
    return {windows[pick % (sizeof windows / sizeof windows[0])], (pick & 8) != 0,
            pick % (bytes.size() + 1), (pick & 16) != 0 ? -1 : -5};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (bool streaming : {true, false}) {
        tarnel_test::abort_on_fault(tarnel_test::compare_sources(bytes, streaming));
        tarnel_test::abort_on_fault(tarnel_test::compare_batches(bytes, streaming));
        const std::string reference =
            tarnel_test::trace(tarnel_test::Source::buffer, bytes, streaming);
        tarnel_test::abort_on_fault(
            tarnel_test::check_read_error(bytes, failing_shape(bytes), streaming, reference).fault);
    }
    return 0;
}
