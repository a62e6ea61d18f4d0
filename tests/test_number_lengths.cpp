// json_get_number against strtod in the "C" locale on numbers of every
// length: integer parts and fractions of up to a million digits, zeros in
// bulk, exponents of up to 20 digits, digit counts and exponents whose sums
// meet the limits of the conversion and the borders of the doubles' range;
// and the conversion of what a failed token leaves, which calls no memory
// function.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "c_locale.hpp"
#include "memory_probe.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

using tarnel_test::memory_log;

using tarnel_test::bits_of;
using tarnel_test::CLocale;

// A long text as its ends and its length, for messages.
std::string shown(const std::string &text) {
    constexpr std::size_t shown_length = 120;
    if (text.size() <= shown_length) {
        return text;
    }
    return text.substr(0, 60) + "...(" + std::to_string(text.size()) + " bytes)..." +
           text.substr(text.size() - 40);
}

std::string zeros(std::size_t count) { return std::string(count, '0'); }

std::string random_digits(std::mt19937_64 &random, std::size_t count) {
    std::string digits(count, '0');
    for (char &digit : digits) {
        digit = static_cast<char>('0' + random() % 10);
    }
    if (count != 0 && digits[0] == '0') {
        digits[0] = '7'; // no leading zero in an integer part
    }
    return digits;
}

// Reads each text as the one number of a document and compares the value
// with strtod's, bit for bit; reports the first few that differ.
void expect_same_as_strtod(const std::vector<std::string> &texts) {
    const CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    int failures = 0;
    for (const std::string &text : texts) {
        json_parser parser;
        json_open_buffer(&parser, text.data(), text.size());
        json_set_streaming(&parser, false);
        const bool one_number =
            json_next(&parser) == JSON_TOK_NUMBER && json_next(&parser) == JSON_TOK_DONE;
        const double value = json_get_number(&parser);
        json_close(&parser);
        const double expected = c_locale.strtod(text);
        if (!one_number || bits_of(value) != bits_of(expected)) {
            ADD_FAILURE() << shown(text) << (one_number ? "" : ": not read as one number")
                          << ": got " << std::hexfloat << value << ", strtod gives " << expected;
            if (++failures == 10) {
                return;
            }
        }
    }
}

// An exponent part: the letter, a sign, and the magnitude's digits with
// leading zeros up to width.
std::string exponent_part(long long exponent, std::size_t width, bool capital, bool plus) {
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return std::string(capital ? "E" : "e") + (exponent < 0 ? "-" : plus ? "+" : "") + digits;
}

// A positive value 0.digits x 10^exponent, the first digit nonzero.
struct Value {
    std::string digits;
    long long exponent;
};

// The exact decimal value of a long double, which holds every double and
// every midpoint between two neighbours (at most 767 significant digits).
Value exact_value(long double x) {
    char text[1200];
    std::snprintf(text, sizeof text, "%.900Le", x);
    std::string digits = std::string(1, text[0]);
    const char *e = std::strchr(text, 'e');
    digits.append(text + 2, static_cast<std::size_t>(e - (text + 2)));
    digits.erase(digits.find_last_not_of('0') + 1);
    return {digits, std::atoll(e + 1) + 1};
}

// A value and its neighbours just above (digits added far behind) and just
// below (the last digit one less, nines after it).
void add_with_neighbours(std::vector<Value> &values, const Value &value) {
    values.push_back(value);
    values.push_back({value.digits + zeros(40) + "1", value.exponent});
    std::string below = value.digits;
    below.back() = static_cast<char>(below.back() - 1);
    values.push_back({below + std::string(40, '9'), value.exponent});
}

long double midpoint(double low, double high) {
    return (static_cast<long double>(low) + static_cast<long double>(high)) / 2;
}

// The borders where rounding turns: the points halfway between neighbouring
// doubles at the subnormal, normal and overflow borders, at the integer
// limit, after 1 and at random places; and a few doubles themselves.
std::vector<Value> border_values() {
    const double smallest = std::numeric_limits<double>::denorm_min();
    const long double halfway[] = {
        midpoint(0.0, smallest),                          // rounds to even: zero
        midpoint(smallest, 2 * smallest),                 // to even: 2 x smallest
        midpoint(std::nextafter(DBL_MIN, 0.0), DBL_MIN),  // largest subnormal and DBL_MIN
        midpoint(1.0, std::nextafter(1.0, 2.0)),          // to even: 1
        midpoint(9007199254740992.0, 9007199254740994.0), // 2^53 + 1
        midpoint(DBL_MAX, std::nextafter(DBL_MAX, 0.0)),
        static_cast<long double>(DBL_MAX) + midpoint(0.0, std::ldexp(1.0, 971)), // to infinity
    };
    std::vector<Value> values;
    for (long double point : halfway) {
        add_with_neighbours(values, exact_value(point));
    }
    std::mt19937_64 random(20261218);
    for (int i = 0; i < 3; ++i) {
        const double low = std::ldexp(1.0 + static_cast<double>(random() % 4096) / 4096,
                                      static_cast<int>(random() % 2000) - 1000);
        add_with_neighbours(values, exact_value(midpoint(low, std::nextafter(low, 2 * low))));
    }
    for (double exact : {1.0, DBL_MAX, DBL_MIN, smallest}) {
        values.push_back(exact_value(exact));
    }
    return values;
}

// How a value is written.
enum class Form {
    bare,     // no exponent: the point where the value puts it
    integer,  // all digits before the point, zeros in bulk after them
    fraction, // 0. then zeros in bulk, then the digits
    split,    // one digit, the point, the rest and zeros in bulk
};

struct Writing {
    Form form;
    std::size_t bulk;   // zeros in bulk, where the form puts them
    std::size_t sticky; // 0, or a 1 this many zeros after the digits
    std::size_t width;  // digits of the exponent, leading zeros included
};

std::string written(const Value &value, const Writing &how, bool negative, bool capital) {
    std::string digits = value.digits;
    if (how.sticky != 0) {
        digits += zeros(how.sticky) + "1";
    }
    const long long size = static_cast<long long>(digits.size());
    const long long bulk = static_cast<long long>(how.bulk);
    const bool plus = how.width % 2 == 1;
    std::string text = negative ? "-" : "";
    switch (how.form) {
    case Form::bare:
        if (value.exponent >= size) {
            text += digits + zeros(static_cast<std::size_t>(value.exponent - size));
            text += how.bulk != 0 ? "." + zeros(how.bulk) : "";
        } else if (value.exponent <= 0) {
            text += "0." + zeros(static_cast<std::size_t>(-value.exponent)) + digits;
            text += zeros(how.bulk);
        } else {
            const std::size_t point = static_cast<std::size_t>(value.exponent);
            text += digits.substr(0, point) + "." + digits.substr(point) + zeros(how.bulk);
        }
        return text;
    case Form::integer:
        return text + digits + zeros(how.bulk) +
               exponent_part(value.exponent - size - bulk, how.width, capital, plus);
    case Form::fraction:
        return text + "0." + zeros(how.bulk) + digits +
               exponent_part(value.exponent + bulk, how.width, capital, plus);
    case Form::split: {
        const std::string rest = digits.substr(1) + zeros(how.bulk);
        return text + digits.substr(0, 1) + (rest.empty() ? "" : "." + rest) +
               exponent_part(value.exponent - 1, how.width, capital, plus);
    }
    }
    return text;
}

constexpr std::size_t million = 1000000;

// Each border value written in every form, with zeros in bulk of up to a
// million digits, a nonzero digit far behind the others, and exponents of
// up to 20 digits with leading zeros.
TEST(NumberLengths, BordersOfTheRangeInEveryForm) {
    const Writing writings[] = {
        {Form::bare, 0, 0, 0},          {Form::bare, 3000, 0, 0},
        {Form::integer, 0, 0, 1},       {Form::integer, 1, 0, 5},
        {Form::integer, 99991, 0, 20},  {Form::integer, million, 0, 7},
        {Form::fraction, 0, 0, 4},      {Form::fraction, 30, 0, 20},
        {Form::fraction, 100018, 0, 6}, {Form::fraction, million, 0, 0},
        {Form::split, 0, 0, 0},         {Form::split, 1022, 0, 19},
        {Form::split, million, 0, 3},   {Form::integer, 0, 1, 0},
        {Form::split, 0, 800, 2},       {Form::fraction, 5, million, 0},
    };
    const std::vector<Value> values = border_values();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t w = 0; w < sizeof writings / sizeof writings[0]; ++w) {
            // The longest writings for every other value: the time stays short.
            const Writing &how = writings[w];
            if ((how.bulk == million || how.sticky == million) && i % 2 == 1) {
                continue;
            }
            texts.push_back(written(values[i], how, (i + w) % 3 == 0, w % 2 == 1));
        }
    }
    expect_same_as_strtod(texts);
}

// A digit count and an exponent that cancel to the power of ten given: the
// sums at the range's borders and at the quick paths' limits, for integer
// parts and fractions around the counts where the conversion changes its
// way: 15, 19 and 800 digits, the sizes where the text block doubles, and
// the 100,000 that an earlier exponent limit had.
TEST(NumberLengths, DigitCountsAndExponentsThatCancel) {
    const std::size_t counts[] = {1,     15,     16,     19,     20,     23,     800,
                                  801,   1022,   1023,   1024,   2047,   99990,  99991,
                                  99999, 100000, 100001, 100018, 100020, million};
    const long long powers[] = {-400, -325, -324, -323, -308, -307, -28, -27, -23, -22,
                                0,    1,    22,   23,   55,   56,   308, 309, 310, 400};
    std::mt19937_64 random(11);
    std::vector<std::string> texts;
    for (std::size_t count : counts) {
        const long long n = static_cast<long long>(count);
        const std::string digits = random_digits(random, count);
        for (std::size_t i = 0; i < sizeof powers / sizeof powers[0]; ++i) {
            if (count == million && i % 2 == 1) {
                continue; // every other power for the longest: the time stays short
            }
            const long long power = powers[i];
            // 1 then zeros, 0. then zeros and 1, and digits of every kind.
            texts.push_back("1" + zeros(count - 1) + exponent_part(power - n, 0, false, false));
            texts.push_back("-0." + zeros(count - 1) + "1" +
                            exponent_part(power + n, 0, true, true));
            texts.push_back(digits + exponent_part(power - n, 0, false, true));
            texts.push_back("0." + digits + exponent_part(power, 0, true, false));
            if (count > 1) {
                const std::size_t point = count / 2;
                const long long shift = static_cast<long long>(point);
                texts.push_back("-" + digits.substr(0, point) + "." + digits.substr(point) +
                                exponent_part(power - shift, 3, false, false));
            }
        }
    }
    // The texts found wrong once: an integer part of about 100,000 digits
    // and an exponent of -1000000.
    texts.push_back("1" + zeros(99991) + "e-1000000");
    texts.push_back("1" + zeros(100018) + "e-1000000");
    texts.push_back("-1" + zeros(100020) + "e-1000000");
    expect_same_as_strtod(texts);
}

// Exponents of 1 to 20 digits, both signs, on mantissas of every length:
// the written exponent beyond every limit of the conversion (2^31, 2^63,
// 10^18, 2^64), and long integer parts or fractions against them.
TEST(NumberLengths, ExponentsOfUpToTwentyDigits) {
    std::vector<std::string> magnitudes;
    for (std::size_t width = 1; width <= 20; ++width) {
        magnitudes.push_back(std::string(width, '9'));
        magnitudes.push_back("1" + zeros(width - 1));
        magnitudes.push_back(zeros(width - 1) + "7");
    }
    for (const char *limit :
         {"2147483647", "2147483648", "4294967296", "99999", "100000", "100001",
          "999999999999999999", "1000000000000000000", "1000000000000000001", "9223372036854775807",
          "9223372036854775808", "18446744073709551615", "18446744073709551616"}) {
        magnitudes.push_back(limit);
    }
    const std::string mantissas[] = {
        "0",
        "-0",
        "1",
        "-1",
        "0.5",
        "123456789012345678901234567890",
        "9007199254740993",
        "1" + zeros(100000),
        "-0." + zeros(100000) + "1",
        "0." + zeros(99999) + "1",
        "4" + zeros(1023) + "." + zeros(1023) + "9",
    };
    std::vector<std::string> texts;
    for (const std::string &mantissa : mantissas) {
        for (const std::string &magnitude : magnitudes) {
            for (const char *letter : {"e", "E+", "e-"}) {
                texts.push_back(mantissa + letter + magnitude);
            }
        }
    }
    expect_same_as_strtod(texts);
}

// Numbers whose text, with its NUL, fills each size of the text block from
// 1024 to 2^20 bytes, or is one byte shorter or longer.
TEST(NumberLengths, TextsAtEachDoublingOfTheTextBlock) {
    std::mt19937_64 random(5);
    std::vector<std::string> texts;
    for (std::size_t block = 1024; block <= (std::size_t(1) << 20); block *= 2) {
        for (std::size_t size = block - 1; size <= block + 1; ++size) {
            texts.push_back(random_digits(random, size));
            texts.push_back("0." + random_digits(random, size - 2));
            texts.push_back("-" + random_digits(random, size - 6) + "e-" +
                            std::to_string(size - 300));
            texts.push_back("1." + zeros(size - 7) + "1e-22");
        }
    }
    expect_same_as_strtod(texts);
}

// After a failed token the text holds what was read, with no NUL after it:
// it converts as strtod converts a copy of those bytes, calls no memory
// function, and gives the same value where every allocation would fail.
TEST(NumberLengths, AFailedTokenConvertsWithNoMemoryCall) {
    const CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    std::mt19937_64 random(3);
    const std::string hex = "0123456789abcdefABCDEF";
    std::string hex_digits = "1";
    for (int i = 0; i < 1500; ++i) {
        hex_digits += hex[random() % hex.size()];
    }
    const std::string long_digits = random_digits(random, 5000);
    const struct {
        std::string input;
        std::size_t fail_at; // this allocation fails (from 1), or 0
    } cases[] = {
        // Numbers cut short by a byte that cannot follow.
        {long_digits + "e]", 0},
        {"-0." + zeros(3000) + "25E+x", 0},
        {"1" + zeros(99991) + "e-]", 0},
        {long_digits + "." + long_digits + "e-x", 0},
        // Strings cut short, whose text strtod reads in its own ways.
        {"\"" + std::string(700, ' ') + "-1.5e3" + std::string(600, 'z'), 0},
        {"\"0x" + hex_digits + "p-5990\\q\"", 0},
        {"\"-0X." + zeros(2000) + hex_digits + "P+7000", 0},
        {"\"\\t\\n +inFinity" + std::string(1000, 'x'), 0},
        {"\"nan(" + std::string(100, 'a') + ")" + std::string(1000, 'q'), 0},
        {"\"1" + zeros(2000) + "e-2000", 0},
        {"\"." + long_digits + "e+-5", 0},
        {"\"" + std::string(2000, '-'), 0},
        // Cut short where the text block cannot grow: it is full, no NUL.
        {long_digits, 2},
        {"-0." + zeros(4000) + "1e4001", 2},
        {"\"" + long_digits + "\"", 2},
        {"\"0x1." + hex_digits + "\"", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(shown(c.input));
        tarnel_test::reset_memory_log();
        memory_log().fail_at = c.fail_at;
        const json_memory_funcs probe = tarnel_test::probe_funcs();
        json_parser parser;
        json_open_buffer(&parser, c.input.data(), c.input.size());
        json_set_allocator(&parser, &probe);
        ASSERT_EQ(json_next(&parser), JSON_TOK_ERROR);
        std::size_t length = 0;
        const char *text = json_get_string(&parser, &length);
        ASSERT_GE(length, 512u);
        const std::string bytes(text, length);
        ASSERT_EQ(bytes.find('\0'), std::string::npos);
        const double want = c_locale.strtod(bytes);

        const std::size_t calls = memory_log().allocations + memory_log().frees.size();
        const double value = json_get_number(&parser);
        EXPECT_EQ(memory_log().allocations + memory_log().frees.size(), calls);
        EXPECT_EQ(bits_of(value), bits_of(want)) << std::hexfloat << value << " " << want;
        memory_log().fail_at = memory_log().allocations + 1;
        EXPECT_EQ(bits_of(json_get_number(&parser)), bits_of(want));
        json_close(&parser);
    }
}

} // namespace
