// Builds a number from the input's bytes, a digit count, a digit pattern
// and an exponent at a time, so that runs reach integer parts and fractions
// of a million digits, zeros in bulk and exponents of up to 20 digits or
// cancelling the digit counts; checks json_get_number against strtod in the
// "C" locale, bit for bit, also after an error cut the number short (with
// the text block full where its growth failed), where the conversion must
// call no memory function.
#include "memory_probe.hpp"

#include <tarnel.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

using tarnel_test::memory_log;

class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : p_(data), left_(size) {}
    std::uint8_t next() {
        if (left_ == 0) {
            return 0;
        }
        --left_;
        return *p_++;
    }

private:
    const std::uint8_t *p_;
    std::size_t left_;
};

// Longest number built: a million-digit part and then some.
constexpr std::size_t longest = std::size_t(1) << 21;

// A count of digits: small, around a size where the text block doubles,
// around a limit of the conversion, or large.
std::size_t digit_count(Bytes &in) {
    const std::uint8_t kind = in.next();
    const std::uint8_t b = in.next();
    static constexpr std::size_t limits[] = {15,    16,     17,     19,     20,     22,
                                             23,    767,    768,    800,    801,    99991,
                                             99999, 100000, 100001, 100018, 100020, 1000000};
    switch (kind % 4) {
    case 0:
        return b % 40;
    case 1: // 510 to 2^20 + 2
        return (std::size_t(1) << (9 + b % 12)) + (b / 12) % 5 - 2;
    case 2:
        return limits[b % (sizeof limits / sizeof limits[0])] + (kind / 4) % 3 - 1;
    default:
        return std::size_t(b) * 997 + in.next();
    }
}

// Appends count digits of a pattern of one to four digits.
void append_digits(std::string &text, Bytes &in, std::size_t count) {
    char pattern[4];
    const std::size_t size = 1 + in.next() % 4;
    for (std::size_t i = 0; i < size; ++i) {
        pattern[i] = static_cast<char>('0' + in.next() % 10);
    }
    count = text.size() + count > longest ? longest - text.size() : count;
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(pattern[i % size]);
    }
}

// One to three runs of digits.
std::string digit_runs(Bytes &in) {
    std::string digits;
    const int runs = 1 + in.next() % 3;
    for (int run = 0; run < runs; ++run) {
        append_digits(digits, in, digit_count(in));
    }
    return digits;
}

struct Built {
    std::string text;
    bool cut = false;          // then cut short by an error
    bool memory_short = false; // the text block's growth fails
};

Built build_number(Bytes &in) {
    const std::uint8_t flags = in.next();
    const bool negative = flags & 1;
    const bool has_fraction = flags & 2;
    const bool has_exponent = flags & 4;
    const bool capital = flags & 8;
    const bool plus = flags & 16;
    const int exponent_kind = (flags >> 5) & 3;
    Built built;
    built.cut = flags & 128;
    std::string integer = digit_runs(in);
    if (integer.empty()) {
        integer = "0";
    } else if (integer[0] == '0' && integer.size() > 1) {
        integer[0] = '1';
    }
    std::string fraction = has_fraction ? digit_runs(in) : "";
    if (has_fraction && fraction.empty()) {
        fraction = "0";
    }
    std::string &text = built.text;
    text = (negative ? "-" : "") + integer + (has_fraction ? "." + fraction : "");
    if (has_exponent) {
        const bool negative_exponent = in.next() & 1;
        std::string digits;
        if (exponent_kind == 0 || exponent_kind == 3) {
            // Up to 20 digits, after zeros in bulk for kind 3.
            if (exponent_kind == 3) {
                append_digits(digits, in, digit_count(in) % 4096);
                for (char &digit : digits) {
                    digit = '0';
                }
            }
            const std::size_t width = 1 + in.next() % 20;
            for (std::size_t i = 0; i < width; ++i) {
                digits.push_back(static_cast<char>('0' + in.next() % 10));
            }
            digits = (negative_exponent ? "-" : plus ? "+" : "") + digits;
        } else {
            // Cancelling the integer or fraction digits, to a power of ten
            // within 384 of 1.
            const long long delta = static_cast<long long>(static_cast<std::int8_t>(in.next())) * 3;
            const long long count =
                static_cast<long long>(exponent_kind == 1 ? integer.size() : fraction.size());
            const long long exponent = exponent_kind == 1 ? delta - count : delta + count;
            digits = (exponent < 0 ? "" : plus ? "+" : "") + std::to_string(exponent);
        }
        text += (capital ? "E" : "e") + digits;
    }
    if (built.cut) {
        const std::size_t at = text.size() * in.next() / 256;
        built.memory_short = in.next() & 1;
        text = text.substr(0, at) + (in.next() & 1 ? "x" : "e]");
    }
    return built;
}

[[noreturn]] void fault(const std::string &what, const std::string &text, double value,
                        double expected) {
    std::fprintf(stderr, "%s: %a, strtod gives %a, for %zu bytes: %.200s\n", what.c_str(), value,
                 expected, text.size(), text.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    Bytes in(data, size);
    const Built built = build_number(in);
    const std::string &text = built.text;

    tarnel_test::reset_memory_log();
    // The first allocation is the text block; the second would grow it.
    memory_log().fail_at = built.memory_short ? 2 : 0;
    const json_memory_funcs probe = tarnel_test::probe_funcs();
    json_parser parser;
    json_open_buffer(&parser, text.data(), text.size());
    json_set_allocator(&parser, &probe);
    json_set_streaming(&parser, false);
    bool numbers = false;
    for (;;) {
        const json_token token = json_next(&parser);
        if (token != JSON_TOK_NUMBER && token != JSON_TOK_ERROR) {
            break;
        }
        numbers |= token == JSON_TOK_NUMBER;
        std::size_t length = 0;
        const char *bytes = json_get_string(&parser, &length);
        const std::string read(bytes, length);
        const double expected = strtod_l(read.c_str(), nullptr, c_locale);
        const std::size_t calls = memory_log().allocations + memory_log().frees.size();
        const double value = json_get_number(&parser);
        if (std::memcmp(&value, &expected, sizeof value) != 0) {
            fault("json_get_number differs from strtod", read, value, expected);
        }
        if (memory_log().allocations + memory_log().frees.size() != calls) {
            fault("json_get_number called a memory function", read, value, expected);
        }
        if (token == JSON_TOK_ERROR) {
            break;
        }
    }
    json_close(&parser);
    if (!built.cut && !numbers) {
        fault("the number built was not read", text, 0.0, 0.0);
    }
    return 0;
}
