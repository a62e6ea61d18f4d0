// json_get_number against the C library's strtod in the "C" locale, on the
// texts where a fast conversion is most likely to round wrongly: decimals
// next to the midpoint between two doubles, the edges of the range, long
// mantissas and every mix of integer, fraction and exponent.
#include <tarnel.h>

#include <gtest/gtest.h>

#include "c_locale.hpp"
#include "../src/power_table.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnel_test::bits_of;
using tarnel_test::CLocale;

// Reads text as one number token and converts it.
bool read_number(const std::string &text, double &value) {
    json_parser parser;
    json_open_buffer(&parser, text.data(), text.size());
    json_set_streaming(&parser, false);
    const bool ok = json_next(&parser) == JSON_TOK_NUMBER && json_next(&parser) == JSON_TOK_DONE;
    value = json_get_number(&parser);
    json_close(&parser);
    return ok;
}

// Checks every text and reports the first few that differ.
void expect_same_as_strtod(const std::vector<std::string> &texts) {
    const CLocale c_locale;
    int failures = 0;
    for (const std::string &text : texts) {
        double value = 0.0;
        ASSERT_TRUE(read_number(text, value)) << "not read as one number: " << text;
        const double expected = c_locale.strtod(text);
        // The same text given by its length, as a batch hands it out, with
        // bytes behind it that are no part of it, and alone in a block of
        // its size, where a read outside it is an error under
        // AddressSanitizer.
        const std::string followed = text + "7e9";
        const double parsed = json_parse_number(followed.data(), text.size());
        const std::unique_ptr<char[]> alone(new char[text.size()]);
        std::memcpy(alone.get(), text.data(), text.size());
        if (bits_of(json_parse_number(alone.get(), text.size())) != bits_of(parsed)) {
            ADD_FAILURE() << text << ": json_parse_number depends on the bytes after the text";
        }
        if (bits_of(parsed) != bits_of(expected)) {
            ADD_FAILURE() << text << ": json_parse_number gives " << std::hexfloat << parsed
                          << ", strtod gives " << expected;
            if (++failures == 10) {
                return;
            }
        }
        if (bits_of(value) != bits_of(expected)) {
            ADD_FAILURE() << text << ": got " << std::hexfloat << value << ", strtod gives "
                          << expected;
            if (++failures == 10) {
                return;
            }
        }
    }
}

std::string format(const char *pattern, int precision, long double value) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, precision, value);
    return text;
}

double random_finite_double(std::mt19937_64 &random) {
    for (;;) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            return value;
        }
    }
}

// Unsigned integers of any size, in 32-bit limbs, lowest first: enough to
// work out the table of powers of five again, exactly.
class BigNumber {
public:
    explicit BigNumber(std::uint32_t value) : limbs_{value} {}

    static BigNumber power_of_two(std::size_t exponent) {
        BigNumber number(0);
        number.limbs_.assign(exponent / 32 + 1, 0);
        number.limbs_.back() = std::uint32_t(1) << (exponent % 32);
        return number;
    }

    void multiply_by(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t &limb : limbs_) {
            const std::uint64_t product = std::uint64_t(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            limbs_.push_back(static_cast<std::uint32_t>(carry));
        }
    }
    void double_it() { multiply_by(2); }

    std::size_t bits() const {
        std::size_t top = limbs_.size();
        while (top > 0 && limbs_[top - 1] == 0) {
            --top;
        }
        if (top == 0) {
            return 0;
        }
        std::size_t count = (top - 1) * 32;
        for (std::uint32_t high = limbs_[top - 1]; high != 0; high >>= 1) {
            ++count;
        }
        return count;
    }
    bool bit(std::size_t at) const {
        return at / 32 < limbs_.size() && ((limbs_[at / 32] >> (at % 32)) & 1u) != 0;
    }
    bool at_least(const BigNumber &other) const {
        for (std::size_t i = std::max(limbs_.size(), other.limbs_.size()); i-- > 0;) {
            const std::uint32_t mine = limb(i);
            const std::uint32_t theirs = other.limb(i);
            if (mine != theirs) {
                return mine > theirs;
            }
        }
        return true;
    }
    void subtract(const BigNumber &other) { // other is not greater
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            const std::int64_t difference = std::int64_t(limbs_[i]) - other.limb(i) - borrow;
            borrow = difference < 0 ? 1 : 0;
            limbs_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
        }
    }
    // The 128 bits from bit `lowest` up, as {high, low}.
    tarnel::powers::ScaledPower bits_from(std::ptrdiff_t lowest) const {
        tarnel::powers::ScaledPower words = {0, 0};
        for (int i = 127; i >= 0; --i) {
            const std::ptrdiff_t at = lowest + i;
            const bool set = at >= 0 && bit(static_cast<std::size_t>(at));
            (i >= 64 ? words.high : words.low) |= std::uint64_t(set) << (i % 64);
        }
        return words;
    }

private:
    std::uint32_t limb(std::size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }
    std::vector<std::uint32_t> limbs_;
};

// 5^q scaled into [2^127, 2^128) as the table has it: truncated for q >= 0;
// for q < 0, floor(2^(b + 127) / 5^-q) + 1, b the bits of 5^-q, by long
// division a quotient bit at a time.
tarnel::powers::ScaledPower scaled_power_of_five(int q) {
    BigNumber power(1);
    for (int i = 0; i < (q < 0 ? -q : q); ++i) {
        power.multiply_by(5);
    }
    const auto bits = static_cast<std::ptrdiff_t>(power.bits());
    if (q >= 0) {
        return power.bits_from(bits - 128);
    }
    // The top b bits of 2^(b + 127) are 2^(b - 1), below 5^-q; then 128 more.
    BigNumber remainder = BigNumber::power_of_two(static_cast<std::size_t>(bits - 1));
    tarnel::powers::ScaledPower quotient = {0, 0};
    for (int i = 0; i < 128; ++i) {
        remainder.double_it();
        quotient.high = (quotient.high << 1) | (quotient.low >> 63);
        quotient.low <<= 1;
        if (remainder.at_least(power)) {
            remainder.subtract(power);
            quotient.low |= 1;
        }
    }
    quotient.low += 1;
    quotient.high += quotient.low == 0 ? 1 : 0;
    return quotient;
}

TEST(NumberConversion, TableOfPowersOfFiveIsExact) {
    using tarnel::powers::of_five;
    using tarnel::powers::smallest_power;
    for (int q = smallest_power; q <= tarnel::powers::largest_power; ++q) {
        const tarnel::powers::ScaledPower expected = scaled_power_of_five(q);
        const tarnel::powers::ScaledPower &entry = of_five[q - smallest_power];
        ASSERT_EQ(entry.high, expected.high) << "5^" << q;
        ASSERT_EQ(entry.low, expected.low) << "5^" << q;
        ASSERT_NE(entry.high >> 63, 0u) << "5^" << q << " is not scaled into [2^127, 2^128)";
    }
}

// Printing the exact midpoint between a double and the next one (exact in
// long double) to many digits gives decimals on either side of it, and
// sometimes the midpoint itself, which rounds to even.
TEST(NumberConversion, DecimalsNextToTheMidpointBetweenTwoDoubles) {
    std::mt19937_64 random(20261218);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const double low = random_finite_double(random);
        const double high = std::nextafter(low, low < 0 ? -HUGE_VAL : HUGE_VAL);
        if (!std::isfinite(high)) {
            continue;
        }
        const long double midpoint = (static_cast<long double>(low) + high) / 2;
        const int precision = 15 + static_cast<int>(random() % 30);
        texts.push_back(format("%.*Le", precision, midpoint));
    }
    expect_same_as_strtod(texts);
}

TEST(NumberConversion, RandomDoublesPrintedAtEveryPrecision) {
    std::mt19937_64 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const double value = random_finite_double(random);
        const int precision = static_cast<int>(random() % 20);
        texts.push_back(format("%.*Lg", precision + 1, value));
        texts.push_back(format("%.*Le", precision, value));
    }
    expect_same_as_strtod(texts);
}

// Decimal mantissas of 1 to 40 digits with the point anywhere and exponents
// across the whole range and beyond.
TEST(NumberConversion, GeneratedMantissasAndExponents) {
    std::mt19937_64 random(42);
    std::vector<std::string> texts;
    for (int i = 0; i < 40000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 40);
        std::string mantissa;
        for (int d = 0; d < digits; ++d) {
            mantissa += static_cast<char>('0' + random() % 10);
        }
        const std::size_t point = random() % (mantissa.size() + 1);
        std::string integer = mantissa.substr(0, point);
        std::string fraction = mantissa.substr(point);
        integer.erase(0, integer.find_first_not_of('0'));
        text += integer.empty() ? "0" : integer;
        if (!fraction.empty()) {
            text += "." + fraction;
        }
        if (random() % 3 != 0) {
            const long exponent = static_cast<long>(random() % 700) - 350;
            text += (random() % 2 == 0 ? "e" : "E") + std::to_string(exponent);
        }
        texts.push_back(text);
    }
    expect_same_as_strtod(texts);
}

// Digits, with a point at every place or none, of every count from 1 to 21,
// each with and without a sign and an exponent: the texts of the conversions
// that take a block of sixteen bytes at once meet their borders here (one
// block or two, sixteen digits on either side of the point, 19 digits in
// all, texts shorter than a block read in parts).
TEST(NumberConversion, DigitsAndPointsAtTheBordersOfABlock) {
    const std::string digits = "987654321098765432109";
    std::vector<std::string> texts;
    for (std::size_t count = 1; count <= digits.size(); ++count) {
        for (std::size_t point = 0; point < count; ++point) {
            // point 0 stands for none
            std::string mantissa = digits.substr(0, count);
            if (point != 0) {
                mantissa.insert(point, ".");
            }
            for (const std::string sign : {"", "-"}) {
                texts.push_back(sign + mantissa);
                texts.push_back(sign + mantissa + "e-7");
                texts.push_back(sign + "0." + mantissa.substr(0, point == 0 ? count : point) +
                                digits.substr(point, count - point));
            }
        }
    }
    expect_same_as_strtod(texts);
}

TEST(NumberConversion, EdgesOfTheRange) {
    std::vector<std::string> texts = {
        "0",
        "-0",
        "0.0",
        "0e0",
        "-0e-0",
        "1",
        "-1",
        "9007199254740992",
        "9007199254740993",
        "9007199254740994",
        "9007199254740995",
        "18446744073709551615",
        "18446744073709551616",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "-1.7976931348623159e308",
        "1e309",
        "1e400",
        "123e99999999999",
        "2.2250738585072014e-308",
        "2.2250738585072011e-308",
        "2.2250738585072009e-308",
        "4.9406564584124654e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "2.4703282292062327208e-324",
        "1e-324",
        "1e-400",
        "1e-99999999999",
        "0.000000000000000000000000000000000001",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126",
        "9007199254740993.0000000000000000000000000000000000001",
        // Exponents with leading zeros, of the lengths a quick conversion
        // takes and one digit longer; integers and fractions of 15, 16 and
        // 19 digits.
        "1e0022",
        "1e00022",
        "1E+0308",
        "1e-0324",
        "1.5E0009",
        "0e00000",
        "-7e-0000",
        "25e-0027",
        "25e-00027",
        "999999999999999",
        "9999999999999999",
        "-9999999999999999999",
        "0.9999999999999999999",
        "1234567890.123456789",
        "1234567890.1234567891",
    };
    // A mantissa of 800 digits whose value sits just above a midpoint only
    // because of its last digit.
    texts.push_back("1.00000000000000011102230246251565404236316680908203125" +
                    std::string(750, '0') + "1");
    texts.push_back("0." + std::string(400, '0') + "1e400");
    texts.push_back(std::string(400, '9') + "e-400");
    expect_same_as_strtod(texts);
}

} // namespace
