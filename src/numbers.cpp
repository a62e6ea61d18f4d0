// The conversion of a number token's text to a double.
#include "internal.hpp"

#include <cfloat>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tarnel {
namespace {

// A number of the JSON grammar as written: its first digits as an integer
// and the power of ten of the last of them, so that its value is
// digits x 10^exponent, unless a nonzero digit was dropped.
struct Decimal {
    std::uint64_t digits = 0;
    std::int64_t exponent = 0;
    bool negative = false;
    bool digits_dropped = false;
};

// Digits kept, leading zeros of a fraction included; 19 always fit in 64 bits.
constexpr int max_kept_digits = 19;

// Beyond this, every exponent gives infinity or zero; reading stops growing it.
constexpr std::int64_t exponent_limit = 100000;

constexpr int eight = 8;

// Eight bytes read at once, the first in the lowest byte: a high bit in
// each byte that is not a digit. Up to the first such byte the bits are
// exact; the bytes after it may be marked wrongly, and never count.
constexpr std::uint64_t not_digit_bits(std::uint64_t bytes) {
    return ((bytes + 0x4646464646464646u) | (bytes - 0x3030303030303030u)) & 0x8080808080808080u;
}

constexpr std::uint64_t ascii_zeros = 0x3030303030303030u;

// Eight digit values, one per byte, the first in the lowest byte, as the
// number they write.
constexpr std::uint64_t eight_digit_value(std::uint64_t values) {
    values = (values * 10 + (values >> 8)) & 0x00FF00FF00FF00FFu;
    values = (values * 100 + (values >> 16)) & 0x0000FFFF0000FFFFu;
    return (values * 10000 + (values >> 32)) & 0xFFFFFFFFu;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool little_endian = true;
#else
constexpr bool little_endian = false;
#endif

// Eight digits at p, read at once where the machine is little-endian.
bool eight_digits(const unsigned char *p, std::uint64_t &value) {
    if (!little_endian) {
        return false;
    }
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    if (not_digit_bits(bytes) != 0) {
        return false;
    }
    value = eight_digit_value(bytes - ascii_zeros);
    return true;
}

// Digits read so far: the first ones as an integer while room lasts, and
// whether a nonzero digit had to be dropped after that.
struct DigitReader {
    std::uint64_t digits = 0;
    int room = max_kept_digits;
    bool dropped = false;

    // Reads a run of digits; returns its end and adds the digits kept to kept.
    const unsigned char *take(const unsigned char *p, const unsigned char *end, int &kept) {
        std::uint64_t value = digits;
        int left = room;
        int taken = 0;
        std::uint64_t eight_value = 0;
        while (left >= eight && end - p >= eight && eight_digits(p, eight_value)) {
            value = value * 100000000u + eight_value;
            p += eight;
            left -= eight;
            taken += eight;
        }
        for (; p != end; ++p) {
            const unsigned digit = static_cast<unsigned>(*p) - '0';
            if (digit > 9) {
                break;
            }
            if (left == 0) {
                dropped |= digit != 0;
                continue;
            }
            value = value * 10 + digit;
            --left;
            ++taken;
        }
        digits = value;
        room = left;
        kept = taken;
        return p;
    }
};

// Reads text[0, length) as exactly one number of the JSON grammar; false if
// it is not one.
bool read_decimal(const char *text, std::size_t length, Decimal &number) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const end = p + length;
    DigitReader reader;
    std::int64_t exponent = 0;
    if (p != end && *p == '-') {
        number.negative = true;
        ++p;
    }
    if (p != end && *p == '0') {
        ++p; // a leading zero is the whole integer part
    } else {
        int kept = 0;
        const unsigned char *start = p;
        p = reader.take(p, end, kept);
        if (p == start) {
            return false;
        }
        exponent += (p - start) - kept; // digits dropped from the integer part
    }
    if (p != end && *p == '.') {
        ++p;
        int kept = 0;
        const unsigned char *start = p;
        p = reader.take(p, end, kept);
        if (p == start) {
            return false;
        }
        exponent -= kept;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative_exponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative_exponent = *p == '-';
            ++p;
        }
        const unsigned char *start = p;
        std::int64_t written = 0;
        for (; p != end && static_cast<unsigned>(*p) - '0' <= 9; ++p) {
            if (written < exponent_limit) {
                written = written * 10 + (*p - '0');
            }
        }
        if (p == start) {
            return false;
        }
        exponent += negative_exponent ? -written : written;
    }
    number.digits = reader.digits;
    number.exponent = exponent;
    number.digits_dropped = reader.dropped;
    return p == end;
}

// Powers of ten that doubles hold exactly, for the exact path.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int max_exact_power = 22;
constexpr std::uint64_t max_exact_digits = std::uint64_t(1) << 53;

// Where the 128-bit products below are always exact enough: 5^q fits in 128
// bits for q up to 55, and 5^-q in 64 bits for q down to -27. Every number of
// 19 digits or fewer with such a q is a normal double.
constexpr int smallest_power = -27;
constexpr int largest_power = 55;

struct Bits128 {
    std::uint64_t high;
    std::uint64_t low;
};

constexpr Bits128 shifted_left(Bits128 value) {
    return {(value.high << 1) | (value.low >> 63), value.low << 1};
}

// 5^q scaled by a power of two into [2^127, 2^128): truncated for q >= 0; for
// q < 0 the reciprocal's quotient plus one.
constexpr Bits128 scaled_power_of_five(int q) {
    constexpr std::uint64_t low_half = 0xFFFFFFFFu;
    if (q >= 0) {
        Bits128 power = {0, 1};
        for (int i = 0; i < q; ++i) {
            const std::uint64_t low_low = (power.low & low_half) * 5;
            const std::uint64_t low_high = (power.low >> 32) * 5 + (low_low >> 32);
            power = {power.high * 5 + (low_high >> 32), (low_high << 32) | (low_low & low_half)};
        }
        while ((power.high >> 63) == 0) {
            power = shifted_left(power);
        }
        return power;
    }
    std::uint64_t divisor = 1;
    for (int i = 0; i < -q; ++i) {
        divisor *= 5;
    }
    int bits = 0; // bits of the divisor: 2^(bits-1) < divisor < 2^bits
    while ((std::uint64_t(1) << bits) < divisor) {
        ++bits;
    }
    // Long division of 2^(bits + 127) by the divisor, one quotient bit at a time.
    Bits128 quotient = {0, 0};
    std::uint64_t remainder = 0;
    for (int bit = bits + 127; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == bits + 127 ? 1 : 0);
        quotient = shifted_left(quotient);
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient.low |= 1;
        }
    }
    quotient.low += 1;
    quotient.high += quotient.low == 0 ? 1 : 0;
    return quotient;
}

struct PowerTable {
    Bits128 powers[largest_power - smallest_power + 1];
};

constexpr PowerTable make_power_table() {
    PowerTable table = {};
    for (int q = smallest_power; q <= largest_power; ++q) {
        table.powers[q - smallest_power] = scaled_power_of_five(q);
    }
    return table;
}

constexpr PowerTable power_table = make_power_table();

Bits128 multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 uint128;
    const uint128 product = static_cast<uint128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
    constexpr std::uint64_t low_half = 0xFFFFFFFFu;
    const std::uint64_t low_low = (a & low_half) * (b & low_half);
    const std::uint64_t low_high = (a & low_half) * (b >> 32);
    const std::uint64_t high_low = (a >> 32) * (b & low_half);
    const std::uint64_t high_high = (a >> 32) * (b >> 32);
    const std::uint64_t middle = (low_low >> 32) + (low_high & low_half) + (high_low & low_half);
    return {high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32),
            (middle << 32) | (low_low & low_half)};
#endif
}

// floor(q x log2(10)), in the fixed point the algorithm uses.
int floor_log2_of_power_of_ten(int q) {
    const int scaled = 217706 * q;
    return scaled >= 0 ? scaled >> 16 : -((-scaled + 65535) >> 16);
}

constexpr int mantissa_bits = 52;
constexpr int exponent_bias = 1023;

// The correctly rounded double nearest digits x 10^q, digits nonzero and q
// within the table (Eisel and Lemire, "Number parsing at a gigabyte per
// second", 2021): the 64 high bits of digits x 5^q, with one more word of
// 5^q where the first product cannot tell how to round.
double nearest_double(std::uint64_t digits, int q, bool negative) {
    const int zeros = scan::leading_zeros(digits);
    const std::uint64_t w = digits << zeros;
    const Bits128 &power = power_table.powers[q - smallest_power];
    Bits128 product = multiply(w, power.high);
    constexpr std::uint64_t low_bits_unknown = 0x1FF; // below the 55 bits kept
    if ((product.high & low_bits_unknown) == low_bits_unknown) {
        const Bits128 second = multiply(w, power.low);
        product.low += second.high;
        product.high += second.high > product.low ? 1 : 0;
    }
    const int upper = static_cast<int>(product.high >> 63);
    const int shift = upper + 64 - mantissa_bits - 3;
    std::uint64_t mantissa = product.high >> shift;
    int biased = floor_log2_of_power_of_ten(q) + 63 + upper - zeros + exponent_bias;
    // Exactly halfway between two doubles (possible only where 5^q is
    // exact in 64 bits): round to even.
    constexpr int halfway_smallest_q = -4;
    constexpr int halfway_largest_q = 23;
    if (product.low <= 1 && q >= halfway_smallest_q && q <= halfway_largest_q &&
        (mantissa & 3) == 1 && (mantissa << shift) == product.high) {
        mantissa &= ~std::uint64_t(1);
    }
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t(2) << mantissa_bits)) {
        mantissa = std::uint64_t(1) << mantissa_bits;
        ++biased;
    }
    mantissa &= ~(std::uint64_t(1) << mantissa_bits);
    const std::uint64_t bits = (static_cast<std::uint64_t>(negative) << 63) |
                               (static_cast<std::uint64_t>(biased) << mantissa_bits) | mantissa;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The value of a number of the JSON grammar where it can be had exactly and
// quickly; false where a full conversion is needed.
bool convert_quickly(const Decimal &number, double &value) {
    if (number.digits_dropped) {
        return false;
    }
    if (number.digits == 0) {
        value = number.negative ? -0.0 : 0.0;
        return true;
    }
#if FLT_EVAL_METHOD == 0
    // Both operands exact, so one rounding: the correctly rounded result.
    if (number.digits <= max_exact_digits && number.exponent >= -max_exact_power &&
        number.exponent <= max_exact_power) {
        value = static_cast<double>(number.digits);
        value = number.exponent < 0 ? value / exact_powers_of_ten[-number.exponent]
                                    : value * exact_powers_of_ten[number.exponent];
        value = number.negative ? -value : value;
        return true;
    }
#endif
    if (number.exponent < smallest_power || number.exponent > largest_power) {
        return false;
    }
    value = nearest_double(number.digits, static_cast<int>(number.exponent), number.negative);
    return true;
}

// The digits of a number token's text, read eight at a time where the
// machine is little-endian and the text's allocation has eight bytes at hand
// (the bytes read past the NUL never count: the first byte that is not a
// digit ends each run).
class TokenDigits {
public:
    TokenDigits(const unsigned char *p, const unsigned char *readable_end, std::uint64_t value)
        : p_(p), readable_end_(readable_end), value_(value) {}

    const unsigned char *position() const { return p_; }
    std::uint64_t value() const { return value_; }

    // Reads a run of digits into the value; returns how many there were.
    std::size_t take_run() {
        const unsigned char *const start = p_;
        while (little_endian && readable_end_ - p_ >= eight) {
            std::uint64_t bytes;
            std::memcpy(&bytes, p_, sizeof bytes);
            const std::uint64_t others = not_digit_bits(bytes);
            if (others == 0) {
                value_ = value_ * 100000000u + eight_digit_value(bytes - ascii_zeros);
                p_ += eight;
                continue;
            }
            // The digits before the first other byte, moved to the top as
            // the last digits of eight with leading zeros.
            const int n = scan::trailing_zeros(others) / 8;
            if (n != 0) {
                const std::uint64_t digits = (bytes - ascii_zeros) << (8 * (eight - n));
                value_ = value_ * power_of_ten[n] + eight_digit_value(digits);
                p_ += n;
            }
            return static_cast<std::size_t>(p_ - start);
        }
        for (; static_cast<unsigned>(*p_) - '0' <= 9; ++p_) {
            value_ = value_ * 10 + (*p_ - '0');
        }
        return static_cast<std::size_t>(p_ - start);
    }

private:
    static constexpr std::uint64_t power_of_ten[eight] = {1,      10,      100,     1000,
                                                          10000, 100000, 1000000, 10000000};

    const unsigned char *p_;
    const unsigned char *const readable_end_;
    std::uint64_t value_;
};

// Exponents of more digits are left to the full conversion.
constexpr std::ptrdiff_t max_quick_exponent_digits = 4;

// Integers of up to 15 digits are below 2^53: exact as doubles.
constexpr std::size_t max_exact_integer_digits = 15;

// The value of a number token's text, where it has the common form and one
// of the quick conversions applies to it; false otherwise.
// The text's length counts its NUL, and its readable bytes go on past it.
inline bool convert_token_quickly(const char *token_text, std::size_t length,
                                  std::size_t readable, double &value) {
    const auto *const text = reinterpret_cast<const unsigned char *>(token_text);
    const unsigned char *const readable_end = text + readable;
    const unsigned char *const nul = text + length - 1;
    const bool negative = *text == '-';
    const unsigned char *const first = text + (negative ? 1 : 0);
    TokenDigits integer(first, readable_end, 0);
    const std::size_t count = integer.take_run();
    const unsigned char *const p = integer.position();
    const std::uint64_t digits = integer.value();
    if (count == 0 || count > static_cast<std::size_t>(max_kept_digits) ||
        (*first == '0' && count > 1)) {
        return false;
    }
    Decimal number;
    number.negative = negative;
    if (p == nul) {
        if (count <= max_exact_integer_digits) {
            const double magnitude = static_cast<double>(digits);
            value = negative ? -magnitude : magnitude;
            return true;
        }
        number.digits = digits;
        return convert_quickly(number, value);
    }
    const unsigned char *q = p;
    number.digits = digits;
    if (*q == '.') {
        TokenDigits fraction(q + 1, readable_end, digits);
        const std::size_t fraction_count = fraction.take_run();
        if (fraction_count == 0 ||
            count + fraction_count > static_cast<std::size_t>(max_kept_digits)) {
            return false;
        }
        q = fraction.position();
        number.digits = fraction.value();
        number.exponent = -static_cast<std::int64_t>(fraction_count);
    }
    if (*q == 'e' || *q == 'E') {
        ++q;
        const bool negative_exponent = *q == '-';
        q += *q == '-' || *q == '+' ? 1 : 0;
        std::int64_t written = 0;
        const unsigned char *const exponent_first = q;
        for (; static_cast<unsigned>(*q) - '0' <= 9 && q - exponent_first < max_quick_exponent_digits;
             ++q) {
            written = written * 10 + (*q - '0');
        }
        if (q == exponent_first) {
            return false;
        }
        number.exponent += negative_exponent ? -written : written;
    }
    if (q != nul) {
        return false; // anything else, a longer exponent included
    }
    return convert_quickly(number, value);
}

// Longest text converted from a copy on the stack.
constexpr std::size_t stack_copy_size = 512;

// Converts bytes that have no NUL among them (what a failed token leaves)
// without reading past them: a NUL-terminated copy is converted instead.
double convert_unterminated(const char *text, std::size_t length,
                            const json_memory_funcs &memory) {
    char local[stack_copy_size];
    char *copy = local;
    if (length >= stack_copy_size) {
        copy = static_cast<char *>(memory.malloc_fn(length + 1));
        if (copy == nullptr) {
            return 0.0;
        }
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    const double value = strtod_c_locale(copy);
    if (copy != local) {
        memory.free_fn(copy);
    }
    return value;
}

} // namespace
} // namespace tarnel

using namespace tarnel;

namespace tarnel {
namespace {

// Whatever the quick conversion of a number token does not take.
TARNEL_NOINLINE double convert_in_full(const char *text, std::size_t length,
                                       const json_memory_funcs &memory) {
    if (text == nullptr) {
        return 0.0;
    }
    // Where the quick conversions do not apply, from_chars is also exact,
    // where the standard library has it for double (libc++ lacks it until
    // its floating-point support); strtod_l gives the same value, only slower.
    Decimal number;
    double value = 0.0;
    if (length >= 2 && text[length - 1] == '\0' && read_decimal(text, length - 1, number)) {
        if (convert_quickly(number, value)) {
            return value;
        }
#if defined(__cpp_lib_to_chars)
        const auto result = std::from_chars(text, text + length - 1, value);
        if (result.ec == std::errc() && result.ptr == text + length - 1) {
            return value;
        }
#endif
    }
    if (std::memchr(text, '\0', length) == nullptr) {
        return convert_unterminated(text, length, memory);
    }
    return strtod_c_locale(text);
}

} // namespace
} // namespace tarnel

// The common case, a number token: its text ends in its one NUL.
extern "C" double json_get_number(const json_parser *parser) {
    const char *const text = parser->text;
    const std::size_t length = parser->text_length;
    double value;
    if (text != nullptr && length >= 2 && text[length - 1] == '\0' &&
        convert_token_quickly(text, length, parser->text_capacity, value)) {
        return value;
    }
    return convert_in_full(text, length, parser->memory);
}

// A text given by its length, as a token's text with its NUL: a short one
// from a NUL-terminated copy with a word of zeros behind it for the eight-
// digit reads, and a long one from a copy in a block of its own.
extern "C" double json_parse_number(const char *text, std::size_t length) {
    constexpr std::size_t short_text = 64;
    constexpr std::size_t readable_tail = 8;
    static const json_memory_funcs memory = {std::malloc, std::realloc, std::free};
    double value;
    if (length < short_text) {
        // Copied a word at a time, the last word ending where the text
        // ends, never reading past it: numbers are short, and a call of
        // memcpy would cost more.
        char copy[short_text + readable_tail];
        if (length >= eight) {
            for (std::size_t i = 0; i + eight < length; i += eight) {
                std::memcpy(copy + i, text + i, eight);
            }
            std::memcpy(copy + length - eight, text + length - eight, eight);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                copy[i] = text[i];
            }
        }
        std::memset(copy + length, 0, readable_tail);
        if (length >= 1 &&
            convert_token_quickly(copy, length + 1, length + readable_tail, value)) {
            return value;
        }
        return convert_in_full(copy, length + 1, memory);
    }
    char *const copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        return 0.0;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    value = convert_in_full(copy, length + 1, memory);
    std::free(copy);
    return value;
}
