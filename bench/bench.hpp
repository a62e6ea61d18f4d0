// What the benchmark's files share: the input view, the parser interface and
// the checksum every parser folds its work into.
#ifndef TARNEL_BENCH_HPP
#define TARNEL_BENCH_HPP

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// Zero bytes kept after every input, enough for simdjson's reads past the end
// and a NUL for RapidJSON's string stream.
constexpr std::size_t input_padding = 64;

// Bytes of one input; input_padding zero bytes follow them.
struct Text {
    const char *data;
    std::size_t size;
};

// One JSON value, or a sequence of values separated by whitespace.
enum class Layout { document, sequence };

// The event codes folded into the checksum: the same as tarnel's token kinds,
// so that keys count as strings for every parser.
enum class Event : std::uint64_t {
    object = 3,
    object_end = 4,
    array = 5,
    array_end = 6,
    string = 7,
    number = 8,
    true_value = 9,
    false_value = 10,
    null_value = 11,
};

// An order-sensitive hash over events, decoded string bytes with their
// length, and the bits of every number's double. Each step is a bijection of
// the state, so two runs that differ in one event never agree.
class Checksum {
public:
    void event(Event kind) { mix(static_cast<std::uint64_t>(kind)); }

    void string(const char *text, std::size_t length) {
        // Two running sums over 8-byte words: cheap beside parsing, and the
        // second one makes the order of the words count.
        std::uint64_t sum = 0;
        std::uint64_t sum_of_sums = 0;
        std::size_t i = 0;
        for (; i + sizeof(std::uint64_t) <= length; i += sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            sum += word;
            sum_of_sums += sum;
        }
        if (i < length) {
            std::uint64_t word = 0;
            std::memcpy(&word, text + i, length - i);
            sum += word;
            sum_of_sums += sum;
        }
        mix((static_cast<std::uint64_t>(Event::string) << 56) ^ length);
        mix(sum ^ (sum_of_sums << 32 | sum_of_sums >> 32));
    }

    void number(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        mix(static_cast<std::uint64_t>(Event::number));
        mix(bits);
    }

    std::uint64_t value() const {
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }

private:
    void mix(std::uint64_t v) {
        const std::uint64_t h = (state_ ^ v) * 0x9e3779b97f4a7c15ULL;
        state_ = h << 31 | h >> 33;
    }

    std::uint64_t state_ = 0x243f6a8885a308d3ULL;
};

// Correctly rounded double of a JSON number's text, for the parsers that
// hand out text or a double that may be off by an ulp. from_chars refuses a
// value out of range where strtod gives infinity or zero; strtod decides then.
inline double number_from_text(const char *text, std::size_t length) {
    double value = 0.0;
    const auto result = std::from_chars(text, text + length, value);
    if (result.ec == std::errc() && result.ptr == text + length) {
        return value;
    }
    const std::string copy(text, length);
    return std::strtod(copy.c_str(), nullptr);
}

// What a parser's checksum is held to before anything is timed.
struct Verified {
    std::uint64_t checksum;  // what its parses give, and must keep giving
    std::uint64_t corrected; // the same with every number correctly rounded:
                             // it must equal tarnel's
    std::size_t misrounded;  // numbers whose double is not correctly rounded
};

// A parser under test: parses the whole text, doing the equal work, and
// returns the checksum; throws std::runtime_error on a parse error.
class Parser {
public:
    virtual ~Parser() = default;
    virtual std::string name() const = 0;
    virtual std::uint64_t parse(Text text, Layout layout) = 0;
    // A parser that may round numbers otherwise says how many, untimed.
    virtual Verified verify(Text text, Layout layout) {
        const std::uint64_t sum = parse(text, layout);
        return {sum, sum, 0};
    }
    // A parser that starts threads of its own on this layout is run in a
    // process of its own, so that the benchmark's process never has a
    // second thread (see in_child_process in main.cpp).
    virtual bool starts_threads(Layout) const { return false; }
};

// A read function over bytes in memory, as a pipe or a decompressor would
// fill a block reader's window: one copy per window.
struct MemoryFile {
    const char *next;
    const char *end;

    static std::ptrdiff_t read(void *user, void *buffer, std::size_t size) {
        auto *self = static_cast<MemoryFile *>(user);
        const auto left = static_cast<std::size_t>(self->end - self->next);
        const std::size_t length = size < left ? size : left;
        std::memcpy(buffer, self->next, length);
        self->next += length;
        return static_cast<std::ptrdiff_t>(length);
    }
};

// The window of the block-reader rows.
constexpr std::size_t reader_window = 64 * 1024;

using ParserList = std::vector<std::unique_ptr<Parser>>;

// tarnel through a buffer, a FILE* (fmemopen), callbacks, a block reader,
// the buffer by batches, a FILE* in a process with threads, the block reader
// by batches, and a FILE* in a process with threads held by the caller and
// locked by the caller, in that order.
ParserList make_tarnel_parsers();
// The checksum work alone, over the tokens of tarnel's buffer source
// recorded once per text and replayed from a list: the floor under every
// parser.
std::unique_ptr<Parser> make_checksum_limit();
// The calls of get and peek that tarnel's callback source makes over a
// text, in loops of their own, and the same checksum work: the floor under
// the callbacks row.
std::unique_ptr<Parser> make_callback_calls_limit();
std::unique_ptr<Parser> make_boost_json_parser();
std::unique_ptr<Parser> make_simdjson_ondemand_parser();
std::unique_ptr<Parser> make_simdjson_dom_parser();
std::unique_ptr<Parser> make_rapidjson_parser();
std::unique_ptr<Parser> make_yajl_parser();

// A deterministic NDJSON stream of log-like records, at least size bytes.
std::string generate_ndjson(std::size_t size);

// Times tarnel over nested arrays of growing depth and prints a table.
void run_nesting_benchmark(std::size_t repetitions);

[[noreturn]] inline void parse_failed(const std::string &parser, const std::string &what) {
    throw std::runtime_error(parser + ": " + what);
}

} // namespace bench

#endif // TARNEL_BENCH_HPP
