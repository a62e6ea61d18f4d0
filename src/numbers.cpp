// The conversion of a number's text to a double.
#include "internal.hpp"
#include "power_table.hpp"

#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tarnel {

namespace {

// A number as digits x 10^exponent, the digits its first significant ones,
// for the quick conversions; they apply only where no nonzero digit was
// dropped.
struct Decimal {
    std::uint64_t digits = 0;
    std::int64_t exponent = 0;
    bool negative = false;
    bool digits_dropped = false;
};

// Digits kept as an integer; 19 always fit in 64 bits.
constexpr int max_kept_digits = 19;

constexpr int eight = 8;

// Eight bytes read at once, the first in the lowest byte: a high bit in
// each byte that is not a digit. Up to the first such byte the bits are
// exact; the bytes after it may be marked wrongly, and never count. Eight
// digits, in either byte order, give no bit at all.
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

// Powers of ten that doubles hold exactly, for the exact path.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int max_exact_power = 22;
constexpr std::uint64_t max_exact_digits = std::uint64_t(1) << 53;

// The range of q that the table of powers of five covers. Where q is beyond
// [-27, 55] the powers are inexact, and the 128 bits kept still settle the
// rounding of every product of 19 digits or fewer (Mushtak and Lemire, "Fast
// number parsing without fallback", 2023); numbers that round to a
// subnormal or past the largest double go to the full conversion.
constexpr int smallest_power = powers::smallest_power;
constexpr int largest_power = powers::largest_power;

struct Bits128 {
    std::uint64_t high;
    std::uint64_t low;
};

// floor(q x log2(10)), in the fixed point the algorithm uses.
constexpr int floor_log2_of_power_of_ten(int q) {
    const int scaled = 217706 * q;
    return scaled >= 0 ? scaled >> 16 : -((-scaled + 65535) >> 16);
}

// floor(q x log2(10)) + 63 for each q of the table, looked up rather than
// worked out per number.
struct BinaryExponents {
    std::int64_t of[largest_power - smallest_power + 1];
    constexpr BinaryExponents() : of() {
        for (int q = smallest_power; q <= largest_power; ++q) {
            of[q - smallest_power] = floor_log2_of_power_of_ten(q) + 63;
        }
    }
};

constexpr BinaryExponents binary_exponents{};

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

constexpr int mantissa_bits = 52;
constexpr int exponent_bias = 1023;

// The biased exponent of digits x 10^q, digits nonzero and q within the
// table, less up to two (a product of 2^63 or more, and a mantissa that
// rounds up to 2^53, each add one).
inline std::int64_t least_biased_exponent(std::uint64_t digits, std::ptrdiff_t q) {
    return binary_exponents.of[q - smallest_power] - scan::leading_zeros(digits) + exponent_bias;
}

// The correctly rounded double nearest digits x 10^q, digits nonzero and q
// within the table, where that is a normal double (Eisel and Lemire, "Number
// parsing at a gigabyte per second", 2021): the 64 high bits of digits x
// 5^q, with one more word of 5^q where the first product cannot tell how to
// round.
TARNEL_ALWAYS_INLINE inline double nearest_double(std::uint64_t digits, std::ptrdiff_t q,
                                                  bool negative) {
    const int zeros = scan::leading_zeros(digits);
    const std::uint64_t w = digits << zeros;
    const std::ptrdiff_t index = q - smallest_power;
    // The sign and the exponent for a product below 2^63, less one for the
    // implicit bit of the mantissa, which is added to them.
    const std::uint64_t sign_and_exponent =
        (static_cast<std::uint64_t>(negative) << 63) +
        (static_cast<std::uint64_t>(least_biased_exponent(digits, q) - 1) << mantissa_bits);
    Bits128 product = multiply(w, powers::of_five[index].high);
    constexpr std::uint64_t low_bits_unknown = 0x1FF;   // below the 55 bits kept
    if (((product.high + 1) & low_bits_unknown) == 0) { // all ones
        const Bits128 second = multiply(w, powers::of_five[index].low);
        product.low += second.high;
        product.high += second.high > product.low ? 1 : 0;
    }
    const int upper = static_cast<int>(product.high >> 63);
    const int shift = upper + 64 - mantissa_bits - 3;
    std::uint64_t mantissa = product.high >> shift;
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
    // The mantissa is in [2^52, 2^53]: a carry to 2^53 raises the exponent.
    const std::uint64_t bits =
        sign_and_exponent + (static_cast<std::uint64_t>(upper) << mantissa_bits) + mantissa;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The value of digits x 10^exponent, no nonzero digit dropped, where it can
// be had exactly and quickly; false where a full conversion is needed.
// Inline, so that the token path keeps its values in registers.
inline bool convert_digits_quickly(std::uint64_t digits, std::int64_t exponent, bool negative,
                                   double &value) {
    if (digits == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
#if FLT_EVAL_METHOD == 0
    // Both operands exact, so one rounding: the correctly rounded result.
    if (digits <= max_exact_digits && exponent >= -max_exact_power && exponent <= max_exact_power) {
        value = static_cast<double>(digits);
        value = exponent < 0 ? value / exact_powers_of_ten[-exponent]
                             : value * exact_powers_of_ten[exponent];
        value = negative ? -value : value;
        return true;
    }
#endif
    if (exponent < smallest_power || exponent > largest_power) {
        return false;
    }
    // Near or past the ends of the normal doubles: the full conversion.
    const std::int64_t biased = least_biased_exponent(digits, exponent);
    if (biased < 1 || biased > 2044) {
        return false;
    }
    value = nearest_double(digits, exponent, negative);
    return true;
}

// The same for a number of the JSON grammar as scanned.
bool convert_quickly(const Decimal &number, double &value) {
    return !number.digits_dropped &&
           convert_digits_quickly(number.digits, number.exponent, number.negative, value);
}

// The digits of a number token's text, read eight at a time where the
// machine is little-endian and the text's allocation has eight bytes at hand
// (the bytes read past the NUL never count: the first byte that is not a
// digit ends each run). A bounded text has no NUL after it: its runs end at
// readable_end too, which is then its end, and the last four to seven bytes
// of a run are read as the text's last eight, from text on, where it has
// eight (fewer are cheaper one at a time).
template <bool bounded>
class TokenDigits {
public:
    TokenDigits(const unsigned char *text, const unsigned char *p,
                const unsigned char *readable_end, std::uint64_t value)
        : text_(text), p_(p), readable_end_(readable_end), value_(value) {}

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
            take_digits_before(others, bytes);
            return static_cast<std::size_t>(p_ - start);
        }
        const std::ptrdiff_t left = readable_end_ - p_;
        if (bounded && little_endian && left >= 4 && readable_end_ - text_ >= eight) {
            // The bytes left, shifted down, with NULs above them.
            std::uint64_t bytes;
            std::memcpy(&bytes, readable_end_ - eight, sizeof bytes);
            bytes >>= 8 * (eight - left);
            take_digits_before(not_digit_bits(bytes), bytes);
            return static_cast<std::size_t>(p_ - start);
        }
        for (; (!bounded || p_ != readable_end_) && static_cast<unsigned>(*p_) - '0' <= 9; ++p_) {
            value_ = value_ * 10 + (*p_ - '0');
        }
        return static_cast<std::size_t>(p_ - start);
    }

private:
    static constexpr std::uint64_t power_of_ten[eight] = {1,     10,     100,     1000,
                                                          10000, 100000, 1000000, 10000000};

    // The digits of the word bytes before its first other byte (others
    // has its top bit set), moved to the top as the last digits of eight
    // with leading zeros.
    void take_digits_before(std::uint64_t others, std::uint64_t bytes) {
        const int n = scan::trailing_zeros(others) / 8;
        if (n != 0) {
            const std::uint64_t digits = (bytes - ascii_zeros) << (8 * (eight - n));
            value_ = value_ * power_of_ten[n] + eight_digit_value(digits);
            p_ += n;
        }
    }

    const unsigned char *const text_;
    const unsigned char *p_;
    const unsigned char *const readable_end_;
    std::uint64_t value_;
};

// Exponents of more digits are left to the full conversion.
constexpr std::ptrdiff_t max_quick_exponent_digits = 4;

// Integers of up to 15 digits are below 2^53: exact as doubles.
constexpr std::size_t max_exact_integer_digits = 15;

// The exponent of a number's text at q, its letter e or E, the text ending at
// nul, added to exponent; false where it is not the rest of the text or has
// more digits than the quick conversions take. A bounded text's end reads as
// its NUL.
template <bool bounded>
inline bool add_quick_exponent(const unsigned char *q, const unsigned char *const nul,
                               std::int64_t &exponent) {
    const auto byte_at = [nul](const unsigned char *at) -> unsigned char {
        return bounded && at == nul ? 0 : *at;
    };
    if (byte_at(q) != 'e' && byte_at(q) != 'E') {
        return false;
    }
    ++q;
    const bool negative_exponent = byte_at(q) == '-';
    q += byte_at(q) == '-' || byte_at(q) == '+' ? 1 : 0;
    std::int64_t written = 0;
    const unsigned char *const exponent_first = q;
    for (; static_cast<unsigned>(byte_at(q)) - '0' <= 9 &&
           q - exponent_first < max_quick_exponent_digits;
         ++q) {
        written = written * 10 + (*q - '0');
    }
    exponent += negative_exponent ? -written : written;
    return q != exponent_first && q == nul; // anything else, a longer exponent included
}

// The value of a number's text, which ends at nul, where it has the common
// form and one of the quick conversions applies to it; false otherwise. An
// unbounded text has a NUL at nul and may be read up to readable_end; a
// bounded one is read only up to nul, which is then readable_end too. The
// portable form, eight digits at a time.
template <bool bounded>
inline bool convert_token_portably(const unsigned char *const text, const unsigned char *const nul,
                                   const unsigned char *const readable_end, double &value) {
    // The byte at q, where the end of a bounded text reads as its NUL.
    const auto byte_at = [nul](const unsigned char *q) -> unsigned char {
        return bounded && q == nul ? 0 : *q;
    };
    const bool negative = byte_at(text) == '-';
    const unsigned char *const first = text + (negative ? 1 : 0);
    TokenDigits<bounded> integer(text, first, readable_end, 0);
    const std::size_t count = integer.take_run();
    const unsigned char *const p = integer.position();
    const std::uint64_t digits = integer.value();
    if (count == 0 || count > static_cast<std::size_t>(max_kept_digits) ||
        (*first == '0' && count > 1)) {
        return false;
    }
    if (p == nul) {
        if (count <= max_exact_integer_digits) {
            const double magnitude = static_cast<double>(digits);
            value = negative ? -magnitude : magnitude;
            return true;
        }
        return convert_digits_quickly(digits, 0, negative, value);
    }
    const unsigned char *q = p;
    std::uint64_t all_digits = digits;
    std::int64_t exponent = 0;
    if (*q == '.') {
        TokenDigits<bounded> fraction(text, q + 1, readable_end, digits);
        const std::size_t fraction_count = fraction.take_run();
        if (fraction_count == 0 ||
            count + fraction_count > static_cast<std::size_t>(max_kept_digits)) {
            return false;
        }
        q = fraction.position();
        all_digits = fraction.value();
        exponent = -static_cast<std::int64_t>(fraction_count);
    }
    if (q != nul && !add_quick_exponent<bounded>(q, nul, exponent)) {
        return false;
    }
    return convert_digits_quickly(all_digits, exponent, negative, value);
}

#if defined(TARNEL_SCAN_SSE2)

constexpr int lanes = 16;

// The length bytes at p, fewer than 16, with zeros (read as NULs) after
// them, read in a few loads that stay within them.
inline __m128i load_short(const unsigned char *p, std::ptrdiff_t length) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (length >= eight) {
        // The last eight bytes moved down over those of the first eight, in
        // two shifts, as for a length of 8 none is left.
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + length - eight, sizeof high);
        high = high >> (8 * (2 * eight - 1 - length)) >> 8;
    } else if (length >= 4) {
        std::uint32_t front;
        std::uint32_t back;
        std::memcpy(&front, p, sizeof front);
        std::memcpy(&back, p + length - 4, sizeof back);
        low = front | (static_cast<std::uint64_t>(back) >> (8 * (eight - length)) << 32);
    } else {
        low = p[0];
        low |= length > 1 ? static_cast<std::uint64_t>(p[1]) << 8 : 0;
        low |= length > 2 ? static_cast<std::uint64_t>(p[2]) << 16 : 0;
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The position of the lowest bit set, of a word that has one.
inline std::ptrdiff_t lowest_bit(std::uint64_t word) {
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(scan::trailing_zeros(word)));
}

// A block's bytes less '0': digits become their values, all other bytes
// values from 10 up.
inline __m128i digit_values(__m128i block) { return _mm_sub_epi8(block, _mm_set1_epi8('0')); }

// A bit for each lane of digit_values that is not a digit: adding 118 with
// saturation sets the top bit of the values from 10 up.
inline std::uint64_t not_digit_lanes(__m128i values) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_adds_epu8(values, _mm_set1_epi8(118))));
}

// The inverse of an odd number modulo 2^64 (Newton's iteration, each step
// doubling the bits that are right).
constexpr std::uint64_t odd_inverse(std::uint64_t odd) {
    std::uint64_t inverse = odd;
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - odd * inverse;
    }
    return inverse;
}

// What the digits of a block are taken with, for each count k of lanes:
// - the weights of the 16-bit lanes (pairs of digit lanes) that take the
//   first k lanes, or the last k (see four_digit_numbers);
// - ones in the first k lanes;
// - the inverse of 5^(16-k) and 10^k: k digits from the first lane of a
//   block, with zeros after them, write their number times 10^(16-k), which
//   a shift of 16-k bits and a product with the inverse divide exactly.
struct BlockTables {
    alignas(16) std::uint16_t first_weights[lanes + 1][lanes / 2];
    alignas(16) std::uint16_t last_weights[lanes + 1][lanes / 2];
    alignas(16) unsigned char first_ones[lanes + 1][lanes];
    std::uint64_t inverses[lanes + 1];
    std::uint64_t powers_of_ten[lanes + 1];
};

constexpr BlockTables make_block_tables() {
    BlockTables tables = {};
    std::uint64_t power_of_five = 1;
    std::uint64_t power_of_ten = 1;
    for (int k = 0; k <= lanes; ++k) {
        for (int pair = 0; pair < lanes / 2; ++pair) {
            const auto weight = [](bool even, bool odd) {
                return static_cast<std::uint16_t>((even ? 2560 : 0) + (odd ? 1 : 0));
            };
            tables.first_weights[k][pair] = weight(2 * pair < k, 2 * pair + 1 < k);
            tables.last_weights[k][pair] = weight(2 * pair >= lanes - k, 2 * pair + 1 >= lanes - k);
        }
        for (int lane = 0; lane < lanes; ++lane) {
            tables.first_ones[k][lane] = lane < k ? 0xFF : 0;
        }
        tables.inverses[lanes - k] = odd_inverse(power_of_five);
        tables.powers_of_ten[k] = power_of_ten;
        power_of_five *= 5;
        power_of_ten *= 10;
    }
    return tables;
}

constexpr BlockTables block_tables = make_block_tables();

inline __m128i table_block(const void *row) {
    return _mm_load_si128(static_cast<const __m128i *>(row));
}

// Sixteen digit values, the first digit in the lowest lane, as the fours of
// digits they write, in 32-bit lanes, each pair of lanes weighed. A 16-bit
// lane holds a digit d and the next one e as d + 256e, and the high byte of
// its product with a weight, as 10 x 256 x 256 is a multiple of 2^16, holds
// 10d + e for the weight 2561 = 10 x 256 + 1, 10d for 2560 and e for 1,
// whatever the byte left out, and 0 for 0: the weights take the lanes of a
// number and leave the others.
inline __m128i four_digit_numbers(__m128i digits, __m128i weights) {
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, weights), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010000 | 100));
}

// The fours of two blocks, packed, as the numbers their sixteen digits
// write, in the two 64-bit lanes.
inline __m128i sixteen_digit_numbers(__m128i fours) {
    const __m128i eights = _mm_madd_epi16(fours, _mm_set1_epi32(0x00010000 | 10000));
    return _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi32(100000000)),
                         _mm_srli_epi64(eights, 32));
}

inline std::uint64_t low_lane(__m128i numbers) {
#if defined(__x86_64__) || defined(_M_X64)
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(numbers));
#else
    std::uint64_t number;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&number), numbers);
    return number;
#endif
}

// The number that the first n of sixteen digit values write.
inline std::uint64_t leading_number(__m128i digits, std::ptrdiff_t n) {
    const __m128i fours = four_digit_numbers(digits, table_block(block_tables.first_weights[n]));
    const std::uint64_t scaled = low_lane(sixteen_digit_numbers(_mm_packs_epi32(fours, fours)));
    return (scaled >> (lanes - n)) * block_tables.inverses[n];
}

// The number that the first n digit values of one block and the last k of
// another write together, n + k from 16 to 19: the first n, taken as the
// first of 16 digits, are scaled by 10^(n+k-16) instead of 10^k.
inline std::uint64_t joined_number(__m128i first, std::ptrdiff_t n, __m128i second,
                                   std::ptrdiff_t k) {
    const __m128i numbers = sixteen_digit_numbers(
        _mm_packs_epi32(four_digit_numbers(first, table_block(block_tables.first_weights[n])),
                        four_digit_numbers(second, table_block(block_tables.last_weights[k]))));
    return low_lane(numbers) * block_tables.powers_of_ten[n + k - lanes] +
           low_lane(_mm_unpackhi_epi64(numbers, numbers));
}

// The value of digits / 10^fraction_digits, at most 19 digits and 16 after
// the point: exact in one division where both are exact, or by the 128-bit
// product. convert_digits_quickly without the tests of zero and of the
// exponent's range, which this form never needs (10 instructions a number).
inline double convert_fraction(std::uint64_t digits, std::ptrdiff_t fraction_digits,
                               bool negative) {
#if FLT_EVAL_METHOD == 0
    if (digits <= max_exact_digits) {
        double magnitude = static_cast<double>(static_cast<std::int64_t>(digits));
        if (fraction_digits != 0) {
            magnitude /= exact_powers_of_ten[fraction_digits];
        }
        return negative ? -magnitude : magnitude;
    }
#else
    if (digits == 0) {
        return negative ? -0.0 : 0.0;
    }
#endif
    return nearest_double(digits, -fraction_digits, negative);
}

// The same for the digits of a long text, most of them above 2^53: by the
// 128-bit product also where a division would be exact, which waits longer.
inline double convert_many_digits(std::uint64_t digits, std::ptrdiff_t fraction_digits,
                                  bool negative) {
    if (fraction_digits == 0 || digits == 0) {
        const double magnitude = static_cast<double>(digits);
        return negative ? -magnitude : magnitude;
    }
    return nearest_double(digits, -fraction_digits, negative);
}

// The quick conversion of a number token's text in one of the common forms,
// an integer or digits, a point and digits, its text after the sign no
// longer than 20 bytes: a bit for each byte that is not a digit places the
// point; the digits are taken sixteen at once, from the block at the text's
// start with those after them masked off, and for a text longer than a block
// those at its end from the block that ends it. Every block read lies in
// [first, nul), or in [first, first + 16) where the text's room, room(),
// has it. Other texts go to other().
template <bool bounded, class Room, class Other>
inline double convert_token(const unsigned char *const text, const unsigned char *const nul,
                            Room room, Other other) {
    const bool negative = text[0] == '-';
    const unsigned char *const first = text + (negative ? 1 : 0);
    const std::ptrdiff_t length = nul - first;
    constexpr std::ptrdiff_t longest = max_kept_digits + 1;
    if (static_cast<std::size_t>(length - 1) >= static_cast<std::size_t>(longest)) {
        return other();
    }
    std::uint64_t digits;
    std::ptrdiff_t fraction_digits = 0;
    if (length <= lanes) {
        // A block from first on, within the text's room, or for a bounded
        // text within the text
        if (!bounded && room() <= static_cast<std::size_t>(lanes)) {
            return other();
        }
        const __m128i front = digit_values(bounded && length < lanes ? load_short(first, length)
                                                                     : scan::load_block(first));
        // The bits past the end may be set or not: the NUL at the end, or the
        // end of a bounded text, is marked.
        const std::uint64_t others = not_digit_lanes(front) | std::uint64_t(1) << length;
        const std::ptrdiff_t point_at = lowest_bit(others);
        if (point_at == length) {
            digits = leading_number(front, length);
        } else {
            if (point_at == 0 || lowest_bit(others & (others - 1)) != length ||
                first[point_at] != '.') {
                return other();
            }
            // The point taken out: the digits after it moved down a lane.
            const __m128i before = table_block(block_tables.first_ones[point_at]);
            const __m128i joined = _mm_or_si128(_mm_and_si128(before, front),
                                                _mm_andnot_si128(before, _mm_srli_si128(front, 1)));
            digits = leading_number(joined, length - 1);
            fraction_digits = length - 1 - point_at;
        }
    } else {
        const __m128i front = digit_values(scan::load_block(first));
        const __m128i back = digit_values(scan::load_block(nul - lanes));
        // A bit for each byte before the end that is not a digit.
        const std::uint64_t others = not_digit_lanes(front) | not_digit_lanes(back)
                                                                  << (length - lanes);
        // The digits after the point, or the last sixteen of an integer, from
        // the block that ends the text; those before them from the front one.
        std::ptrdiff_t leading = length - lanes;
        std::ptrdiff_t last = lanes;
        if (others != 0) {
            const std::ptrdiff_t point_at = lowest_bit(others);
            leading = point_at;
            last = length - 1 - point_at;
            // One point, with at most 16 digits on either side (at least 16 in
            // all: a point first, as strtod reads it, has digits after it).
            if ((others & (others - 1)) != 0 || first[point_at] != '.' || point_at > lanes ||
                last > lanes) {
                return other();
            }
            fraction_digits = last;
        } else if (length > max_kept_digits) {
            return other();
        }
        // Sixteen digits or more, under or over 2^53 in an order that no
        // branch predicts: the product for all of them.
        return convert_many_digits(joined_number(front, leading, back, last), fraction_digits,
                                   negative);
    }
    return convert_fraction(digits, fraction_digits, negative);
}

// The bytes of a text from 16 on, as the low lane of its second block.
inline std::uint64_t bytes_after_block(const unsigned char *text) {
    return low_lane(scan::load_block(text + lanes));
}

// A block's bytes less '0' where they are above it: digits become their
// values; the sign and the point become zeros, leading zeros of the number.
inline __m128i digit_values_or_zero(__m128i block) {
    return _mm_subs_epu8(block, _mm_set1_epi8('0'));
}

// Digit values with those up to the block's one point, at point_at, moved up
// a lane, over it.
inline __m128i without_point(__m128i values, std::ptrdiff_t point_at) {
    const __m128i moved = table_block(block_tables.first_ones[point_at + 1]);
    return _mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(values, 1)),
                        _mm_andnot_si128(moved, values));
}

#endif

// Exponents and digit counts saturate at this bound: far beyond the range of
// doubles, and beyond the length of any text that fits in memory, so that
// sums of bounded terms never overflow and no count of digits brings a
// saturated exponent back into range.
constexpr std::int64_t exponent_limit = 1000000000000000000; // 10^18

std::int64_t saturated(std::int64_t value) {
    return value > exponent_limit    ? exponent_limit
           : value < -exponent_limit ? -exponent_limit
                                     : value;
}

std::int64_t saturated_count(std::ptrdiff_t count) {
    return count > exponent_limit ? exponent_limit : static_cast<std::int64_t>(count);
}

bool is_hex_digit(unsigned char c) {
    return scan::is_digit_byte(c) || static_cast<unsigned>(c | 0x20) - 'a' <= 5;
}

bool is_digit_of(unsigned char c, int radix) {
    return radix == 10 ? scan::is_digit_byte(c) : is_hex_digit(c);
}

// White space as strtod skips it in the "C" locale.
bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The end of a run of zeros, eight at a time where the run is long.
const unsigned char *skip_zeros(const unsigned char *p, const unsigned char *end) {
    std::uint64_t bytes;
    while (end - p >= eight && (std::memcpy(&bytes, p, sizeof bytes), bytes == ascii_zeros)) {
        p += eight;
    }
    while (p != end && *p == '0') {
        ++p;
    }
    return p;
}

// The end of a run of digits of the radix.
const unsigned char *skip_digits(const unsigned char *p, const unsigned char *end, int radix) {
    if (radix == 10) {
        std::uint64_t bytes;
        while (end - p >= eight &&
               (std::memcpy(&bytes, p, sizeof bytes), not_digit_bits(bytes) == 0)) {
            p += eight;
        }
    }
    while (p != end && is_digit_of(*p, radix)) {
        ++p;
    }
    return p;
}

// Whether a digit of the radix is at p, or a point and then one.
bool digits_ahead(const unsigned char *p, const unsigned char *end, int radix) {
    if (p != end && *p == '.') {
        ++p;
    }
    return p != end && is_digit_of(*p, radix);
}

// The first significant digits of a decimal number as an integer, while
// room lasts, and whether a nonzero digit came after them.
struct DigitReader {
    std::uint64_t digits = 0;
    int room = max_kept_digits;
    bool dropped = false;

    // Reads a run of digits after the leading zeros, from p in [text, end);
    // returns its end. The digits past the room are only passed over.
    const unsigned char *take(const unsigned char *text, const unsigned char *p,
                              const unsigned char *end) {
        const unsigned char *const limit = end - p > room ? p + room : end;
        TokenDigits<true> run(text, p, limit, digits);
        room -= static_cast<int>(run.take_run());
        digits = run.value();
        p = run.position();
        if (room == 0) {
            const unsigned char *const zeros_end = skip_zeros(p, end);
            p = skip_digits(zeros_end, end, 10);
            dropped |= p != zeros_end;
        }
        return p;
    }
};

// A decimal or hexadecimal number at the front of a text, as strtod reads
// it: 0.d1d2d3... (its digits from the first nonzero one, the point
// skipped) times 10^exponent, or times 2^exponent for radix 16.
struct Scanned {
    bool negative = false;
    int radix = 10;
    const unsigned char *first = nullptr; // null where every digit is a zero
    const unsigned char *end = nullptr;   // after the digits and the point
    std::int64_t exponent = 0;
    const unsigned char *start = nullptr; // the sign or the first digit or point
    const unsigned char *stop = nullptr;  // after the whole number
    std::ptrdiff_t exponent_digits = 0;   // as written, leading zeros included
    DigitReader leading;                  // of a decimal number
};

// The end of a run of digits after the leading zeros.
const unsigned char *take_digits(const unsigned char *p, const unsigned char *end,
                                 Scanned &number) {
    return number.radix == 10 ? number.leading.take(number.start, p, end) : skip_digits(p, end, 16);
}

// Reads the number at p, after the white space, as strtod does in the "C"
// locale; false where strtod would read something else there (an infinity,
// a NaN, or nothing).
bool scan_number(const unsigned char *p, const unsigned char *const end, Scanned &number) {
    number.start = p;
    if (p != end && (*p == '+' || *p == '-')) {
        number.negative = *p == '-';
        ++p;
    }
    if (end - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x' && digits_ahead(p + 2, end, 16)) {
        number.radix = 16;
        p += 2;
    } else if (!digits_ahead(p, end, 10)) {
        return false;
    }
    const int radix = number.radix;
    std::int64_t point = 0; // digits from the first nonzero one to the point
    p = skip_zeros(p, end);
    const unsigned char *run = p;
    p = take_digits(p, end, number);
    if (p != run) {
        number.first = run;
        point = saturated_count(p - run);
    }
    if (p != end && *p == '.') {
        ++p;
        if (number.first == nullptr) {
            const unsigned char *const zeros = p;
            p = skip_zeros(p, end);
            point = -saturated_count(p - zeros);
        }
        run = p;
        p = take_digits(p, end, number);
        if (number.first == nullptr && p != run) {
            number.first = run;
        }
    }
    number.end = p;
    number.stop = p;
    // The letter and sign count only with a digit after them.
    std::int64_t written = 0;
    if (p != end && (*p | 0x20) == (radix == 10 ? 'e' : 'p')) {
        const unsigned char *q = p + 1;
        const bool negative_exponent = q != end && *q == '-';
        q += q != end && (*q == '+' || *q == '-') ? 1 : 0;
        const unsigned char *const digits = q;
        for (; q != end && scan::is_digit_byte(*q); ++q) {
            written =
                written <= (exponent_limit - 9) / 10 ? written * 10 + (*q - '0') : exponent_limit;
        }
        written = negative_exponent ? -written : written;
        number.exponent_digits = q - digits;
        number.stop = q != digits ? q : p;
    }
    // A hexadecimal digit is four bits; the terms stay below 2^63 together.
    number.exponent = saturated((radix == 10 ? point : 4 * point) + written);
    return true;
}

// The end of the digits from p on up to the first nonzero one, past the
// point.
const unsigned char *skip_zero_digits(const unsigned char *p, const unsigned char *end) {
    p = skip_zeros(p, end);
    return p != end && *p == '.' ? skip_zeros(p + 1, end) : p;
}

// The first significant digits of a decimal number, for the quick
// conversions.
Decimal leading_digits(const Scanned &number) {
    Decimal decimal;
    decimal.negative = number.negative;
    decimal.digits = number.leading.digits;
    decimal.digits_dropped = number.leading.dropped;
    decimal.exponent = number.exponent - (max_kept_digits - number.leading.room);
    return decimal;
}

// Significant digits enough to round any number: a point halfway between
// two doubles, where the rounding turns, has at most 767, so that a number
// cut after more of them, with a nonzero digit after the cut where it had
// one, lies on the same side of every such point.
constexpr int max_significant_digits = 800;

// The value of a scanned number that has a nonzero digit, where the quick
// conversions do not decide it: an infinity or a zero beyond the range of
// doubles, else the conversion of a short text of the same rounding, whose
// exponent is small.
double convert_exactly(const Scanned &number) {
    const bool decimal = number.radix == 10;
    // 0.d1d2... lies in [1/radix, 1): from 10^309 or 2^1024 on it overflows,
    // and below 10^-324 or 2^-1075 (half the smallest subnormal) it is zero.
    const bool overflows = number.exponent >= (decimal ? 310 : 1028);
    if (overflows || number.exponent <= (decimal ? -324 : -1075)) {
        constexpr std::uint64_t infinity_bits = std::uint64_t(0x7FF) << mantissa_bits;
        const std::uint64_t bits =
            (static_cast<std::uint64_t>(number.negative) << 63) | (overflows ? infinity_bits : 0);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    char text[max_significant_digits + 16];
    char *out = text;
    *out = '-';
    out += number.negative ? 1 : 0;
    if (!decimal) {
        *out++ = '0';
        *out++ = 'x';
    }
    *out++ = '0';
    *out++ = '.';
    const unsigned char *p = number.first;
    for (int n = 0; p != number.end && n < max_significant_digits; ++p) {
        if (*p != '.') {
            *out++ = static_cast<char>(*p);
            ++n;
        }
    }
    if (skip_zero_digits(p, number.end) != number.end) {
        *out++ = '1';
    }
    *out++ = decimal ? 'e' : 'p';
    // The exponent is below 1100 in magnitude here: four digits at most.
    *out = '-';
    out += number.exponent < 0 ? 1 : 0;
    const int magnitude =
        static_cast<int>(number.exponent < 0 ? -number.exponent : number.exponent);
    for (int power = 1000; power != 0; power /= 10) {
        if (magnitude >= power || power == 1) {
            *out++ = static_cast<char>('0' + magnitude / power % 10);
        }
    }
    *out = '\0';
    double value = 0.0;
#if defined(__cpp_lib_to_chars)
    // from_chars is exact too, where the standard library has it for double
    // (libc++ lacks it until its floating-point support), and faster.
    if (decimal) {
        const auto result = std::from_chars(text, out, value);
        if (result.ec == std::errc() && result.ptr == out) {
            return value;
        }
    }
#endif
    return strtod_c_locale(text);
}

// Longest text that strtod reads from a copy on the stack: any infinity,
// NaN or failure short of a NaN with a longer payload.
constexpr std::size_t other_copy_size = 256;

// What strtod gives for text other than digits at p. Text that ends in a
// NUL is converted where it is; of other text, a copy of its first bytes.
double convert_other(const unsigned char *p, const unsigned char *end, bool terminated) {
    if (terminated) {
        return strtod_c_locale(reinterpret_cast<const char *>(p));
    }
    char copy[other_copy_size];
    const std::size_t left = static_cast<std::size_t>(end - p);
    const std::size_t length = left < sizeof copy ? left : sizeof copy - 1;
    std::memcpy(copy, p, length);
    copy[length] = '\0';
    return strtod_c_locale(copy);
}

// What strtod gives in the "C" locale for text[0, length) as far as its
// first NUL, read no further and with no memory of its own, whether a NUL
// follows or not (as after a failed token).
double convert_text(const char *text, std::size_t length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const void *const nul = std::memchr(text, '\0', length);
    const unsigned char *const end =
        nul != nullptr ? static_cast<const unsigned char *>(nul) : p + length;
    while (p != end && is_c_space(*p)) {
        ++p;
    }
    Scanned number;
    if (!scan_number(p, end, number)) {
        return convert_other(p, end, nul != nullptr);
    }
    if (number.first == nullptr) {
        return number.negative ? -0.0 : 0.0;
    }
    double value;
    if (number.radix == 10 && convert_quickly(leading_digits(number), value)) {
        return value;
    }
#if defined(__cpp_lib_to_chars)
    // A text no longer than the one convert_exactly would write, and of an
    // exponent as short, goes to from_chars as it stands.
    constexpr std::ptrdiff_t max_short_exponent_digits = 4;
    if (number.radix == 10 && *number.start != '+' &&
        number.stop - number.start <= max_significant_digits &&
        number.exponent_digits <= max_short_exponent_digits) {
        const char *const first = reinterpret_cast<const char *>(number.start);
        const char *const last = reinterpret_cast<const char *>(number.stop);
        const auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last) {
            return value;
        }
    }
#endif
    return convert_exactly(number);
}

// Whatever the quick conversion of a number token does not take.
TARNEL_NOINLINE double convert_in_full(const json_parser *parser) {
    return parser->text == nullptr ? 0.0 : convert_text(parser->text, parser->text_length);
}

// A number token's text, which ends in its one NUL, by the portable quick
// conversion, else the full one.
inline double convert_token_portably_or_in_full(const json_parser *parser) {
    const auto *const text = reinterpret_cast<const unsigned char *>(parser->text);
    double value;
    if (convert_token_portably<false>(text, text + parser->text_length - 1,
                                      text + parser->text_capacity, value)) {
        return value;
    }
    return convert_in_full(parser);
}

// The same for a text given by its length, of one byte or more.
inline double convert_text_portably_or_in_full(const char *text, std::size_t length) {
    const auto *const first = reinterpret_cast<const unsigned char *>(text);
    double value;
    if (convert_token_portably<true>(first, first + length, first + length, value)) {
        return value;
    }
    return convert_text(text, length);
}

#if defined(TARNEL_SCAN_SSE2)

// The texts that the SSE2 conversion does not take, out of line, so that the
// common forms keep their values in registers.
TARNEL_NOINLINE double convert_other_token(const json_parser *parser) {
    return convert_token_portably_or_in_full(parser);
}

TARNEL_NOINLINE double convert_other_text(const char *text, std::size_t length) {
    return convert_text_portably_or_in_full(text, length);
}

// The quick conversion of a number token's text of 17 to 21 bytes, with its
// sign, as json_next leaves it: written in two blocks of 16 bytes, the second
// with its NUL. The forms of convert_token, read in loads of those two
// blocks, which the stores hand their bytes to at once (a block ending at the
// NUL would span both stores and wait for them to reach the cache). The sign
// and the point read as zero digits, so that the first block's 16 lanes,
// with the digits before the point moved up a lane over it, write its
// number.
TARNEL_NOINLINE double convert_long_token(const json_parser *parser) {
    const auto *const text = reinterpret_cast<const unsigned char *>(parser->text);
    const auto length = static_cast<std::ptrdiff_t>(parser->text_length - 1);
    const bool negative = text[0] == '-';
    const std::ptrdiff_t sign = negative ? 1 : 0;
    constexpr std::ptrdiff_t longest = max_kept_digits + 1;
    if (length - sign > longest || parser->text_capacity < static_cast<std::size_t>(2 * lanes)) {
        return convert_other_token(parser);
    }
    const __m128i block = scan::load_block(text);
    const std::uint64_t others =
        not_digit_lanes(digit_values(block)) & ~static_cast<std::uint64_t>(sign);
    const std::ptrdiff_t after_count = length - lanes;
    const std::uint64_t bytes = bytes_after_block(text);
    const std::uint64_t kept = (std::uint64_t(1) << (8 * after_count)) - 1;
    if ((not_digit_bits(bytes) & kept) != 0) {
        return convert_other_token(parser); // a point among them included
    }
    __m128i values = digit_values_or_zero(block);
    std::ptrdiff_t fraction_digits = 0;
    if (others != 0) {
        const std::ptrdiff_t point_at = lowest_bit(others);
        if ((others & (others - 1)) != 0 || text[point_at] != '.' || point_at == sign) {
            return convert_other_token(parser);
        }
        values = without_point(values, point_at);
        fraction_digits = length - 1 - point_at;
    } else if (length - sign > max_kept_digits) {
        return convert_other_token(parser);
    }
    // The digits after the block, as the last lanes of another.
    const std::uint64_t after = bytes << (8 * (eight - after_count));
    const __m128i after_values =
        digit_values_or_zero(_mm_set_epi64x(static_cast<long long>(after), 0));
    const __m128i weights = table_block(block_tables.first_weights[lanes]);
    const __m128i numbers = sixteen_digit_numbers(_mm_packs_epi32(
        four_digit_numbers(values, weights), four_digit_numbers(after_values, weights)));
    const std::uint64_t digits = low_lane(numbers) * block_tables.powers_of_ten[after_count] +
                                 low_lane(_mm_unpackhi_epi64(numbers, numbers));
    return convert_many_digits(digits, fraction_digits, negative);
}

#endif

} // namespace
} // namespace tarnel

using namespace tarnel;

// The common case, a number token: its text ends in its one NUL. A text of
// two bytes or more has its block.
extern "C" double json_get_number(const json_parser *parser) {
    const std::size_t length = parser->text_length;
    const auto *const text = reinterpret_cast<const unsigned char *>(parser->text);
    if (length >= 2 && text[length - 1] == '\0') {
#if defined(TARNEL_SCAN_SSE2)
        // A text of up to 16 bytes takes one block; a longer one is read in
        // loads that each lie within one store of those that wrote it.
        if (length <= lanes + 1) {
            return convert_token<false>(
                text, text + length - 1, [parser] { return parser->text_capacity; },
                [parser] { return convert_other_token(parser); });
        }
        return convert_long_token(parser);
#else
        return convert_token_portably_or_in_full(parser);
#endif
    }
    return convert_in_full(parser);
}

// A text given by its length has no NUL after it: the quick conversion reads
// no further than its end, and the full one no further than its length.
extern "C" double json_parse_number(const char *text, std::size_t length) {
    if (length == 0) {
        return 0.0;
    }
#if defined(TARNEL_SCAN_SSE2)
    const auto *const first = reinterpret_cast<const unsigned char *>(text);
    return convert_token<true>(
        first, first + length, [length] { return length; },
        [text, length] { return convert_other_text(text, length); });
#else
    return convert_text_portably_or_in_full(text, length);
#endif
}
