// The number lexer (what it reads, what it leaves in the source, how it
// fails) and json_get_number, which must convert as strtod does in the "C"
// locale whatever locale the process or thread has set.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "c_locale.hpp"
#include "trace.hpp"

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <stdlib.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

namespace {

using tarnel_test::all_sources;
using tarnel_test::OpenedSource;
using tarnel_test::Source;
using tarnel_test::source_name;

// What a caller sees after one json_next, and what the source still holds.
struct Outcome {
    json_token token = JSON_TOK_ERROR;
    std::string text; // text_length bytes
    std::string message;
    std::size_t position = 0;
    std::string rest; // json_source_get until -1
    std::size_t lineno = 0;
};

std::string drain(json_parser *parser) {
    std::string rest;
    for (int c = json_source_get(parser); c != -1; c = json_source_get(parser)) {
        rest.push_back(static_cast<char>(c));
    }
    return rest;
}

// Where the number under test stands: the first text of its parse, or
// after a string and a number in the same array, so that the text already
// exists and holds other bytes.
enum class Place { first, later };

constexpr Place all_places[] = {Place::first, Place::later};

constexpr char later_prefix[] = "[\"an earlier string\",-98765.4321e-3,";

const char *place_name(Place place) { return place == Place::first ? "first" : "later"; }

// Bytes after a number that end it, enough of them that the readers which
// take runs see whole blocks.
const std::string bytes_behind = ",                                        0]";

// Reads the number at its place; the position is counted from its first
// byte.
Outcome lex_one(Source kind, const std::string &number, Place place = Place::first) {
    const std::string prefix = place == Place::later ? later_prefix : "";
    json_parser parser;
    OpenedSource source(&parser, kind, prefix + number);
    Outcome out;
    if (place == Place::later) {
        for (const json_token kind_read : {JSON_TOK_ARRAY, JSON_TOK_STRING, JSON_TOK_NUMBER}) {
            EXPECT_EQ(json_next(&parser), kind_read) << json_get_error(&parser);
        }
    }
    out.token = json_next(&parser);
    std::size_t length = 0;
    const char *text = json_get_string(&parser, &length);
    out.text.assign(text, length);
    const char *message = json_get_error(&parser);
    out.message = message != nullptr ? message : "";
    out.position = json_get_position(&parser) - prefix.size();
    out.lineno = json_get_lineno(&parser);
    out.rest = drain(&parser);
    json_close(&parser);
    return out;
}

TEST(NumberLexer, NumbersThatAreRead) {
    const struct {
        std::string input;
        std::string text;
        std::size_t length;
        std::size_t position;
        std::string rest;
    } cases[] = {
        {"0", "0", 2, 1, ""},
        {"-0", "-0", 3, 2, ""},
        {"123", "123", 4, 3, ""},
        {"2.50", "2.50", 5, 4, ""},
        {"1E-7", "1E-7", 5, 4, ""},
        {"-1.0E+10", "-1.0E+10", 9, 8, ""},
        {"01", "0", 2, 1, "1"},
        {"-01", "-0", 3, 2, "1"},
        {"0123", "0", 2, 1, "123"},
        {"1.5.3", "1.5", 4, 3, ".3"},
        {"1e5e3", "1e5", 4, 3, "e3"},
        {"0x1F", "0", 2, 1, "x1F"},
        {"1,", "1", 2, 1, ","},
        // zeros are free after the integer part; the letter keeps its case
        {"0.000", "0.000", 6, 5, ""},
        {"1e007", "1e007", 6, 5, ""},
        {"-0E-0", "-0E-0", 6, 5, ""},
        {"0e0", "0e0", 4, 3, ""},
        {"1E+07", "1E+07", 6, 5, ""},
        {"1e5", "1e5", 4, 3, ""},
        {"1E5", "1E5", 4, 3, ""},
        // the byte that ends the number is only peeked
        {"-12.5e-3]", "-12.5e-3", 9, 8, "]"},
        {"7}", "7", 2, 1, "}"},
        {"7 8", "7", 2, 1, " 8"},
        {"7\n", "7", 2, 1, "\n"},
        {"9\"", "9", 2, 1, "\""},
        {"10-1", "10", 3, 2, "-1"},
        {"1+1", "1", 2, 1, "+1"},
        {"1.5E3.", "1.5E3", 6, 5, "."},
        {"12x", "12", 3, 2, "x"},
    };
    for (const auto &c : cases) {
        // As it stands, and with the bytes after it filling whole blocks.
        for (const std::string &after : {std::string(), bytes_behind}) {
            for (const Place place : all_places) {
                for (const Source kind : all_sources) {
                    SCOPED_TRACE(c.input + " from " + source_name(kind) + ", " + place_name(place) +
                                 (after.empty() ? "" : ", bytes behind"));
                    const Outcome out = lex_one(kind, c.input + after, place);
                    EXPECT_EQ(out.token, JSON_TOK_NUMBER) << out.message;
                    EXPECT_EQ(out.text, c.text + std::string(1, '\0'));
                    EXPECT_EQ(out.text.size(), c.length);
                    EXPECT_EQ(out.position, c.position);
                    EXPECT_EQ(out.rest, c.rest + after);
                }
            }
        }
    }
}

TEST(NumberLexer, NumbersThatFail) {
    const struct {
        std::string input;
        std::string message;
        std::size_t position;
        std::string rest;
    } cases[] = {
        {"-", "unexpected end of text in number", 1, ""},
        {"-x", "unexpected byte 'x' in number", 2, ""},
        {"--1", "unexpected byte '-' in number", 2, "1"},
        {"-.5", "unexpected byte '.' in number", 2, "5"},
        {"- 1", "unexpected byte ' ' in number", 2, "1"},
        {"1.", "expected digit instead of end of text", 2, ""},
        {"0.", "expected digit instead of end of text", 2, ""},
        {"1.x", "expected digit instead of byte 'x'", 2, "x"},
        {"1.e5", "expected digit instead of byte 'e'", 2, "e5"},
        {"1e", "unexpected end of text in number", 2, ""},
        {"1.5e", "unexpected end of text in number", 4, ""},
        {"1ex", "unexpected byte 'x' in number", 2, "x"},
        {"1e+", "expected digit instead of end of text", 3, ""},
        {"1e+x", "expected digit instead of byte 'x'", 3, "x"},
        {"1e+-2", "expected digit instead of byte '-'", 3, "-2"},
        // further places where the grammar still requires something
        {"0.5e", "unexpected end of text in number", 4, ""},
        {"1E-", "expected digit instead of end of text", 3, ""},
        {"1e ", "unexpected byte ' ' in number", 2, " "},
        {"1.]", "expected digit instead of byte ']'", 2, "]"},
        {"-\xE9", "unexpected byte '\xE9' in number", 2, ""},
        {"1e\xE9", "unexpected byte '\xE9' in number", 2, "\xE9"},
    };
    for (const auto &c : cases) {
        // Where the failure is a byte, also with bytes behind it that fill
        // whole blocks.
        const bool at_end = c.message.find("end of text") != std::string::npos;
        for (const std::string &after : {std::string(), bytes_behind}) {
            if (at_end && !after.empty()) {
                continue;
            }
            for (const Place place : all_places) {
                for (const Source kind : all_sources) {
                    SCOPED_TRACE(c.input + " from " + source_name(kind) + ", " + place_name(place) +
                                 (after.empty() ? "" : ", bytes behind"));
                    const Outcome out = lex_one(kind, c.input + after, place);
                    EXPECT_EQ(out.token, JSON_TOK_ERROR);
                    EXPECT_EQ(out.message, c.message);
                    EXPECT_EQ(out.position, c.position);
                    EXPECT_EQ(out.rest, c.rest + after);
                }
            }
        }
    }
}

// The line feed after '-' is consumed inside the token, so it is no line.
TEST(NumberLexer, NewlineAfterMinusIsConsumedButNotCounted) {
    for (const Source kind : all_sources) {
        SCOPED_TRACE(source_name(kind));
        json_parser parser;
        OpenedSource source(&parser, kind, "-\n1");
        EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
        EXPECT_STREQ(json_get_error(&parser), "unexpected byte '\n' in number");
        EXPECT_EQ(json_get_position(&parser), 2u);
        EXPECT_EQ(json_get_lineno(&parser), 1u);
        EXPECT_EQ(json_source_peek(&parser), '1');
        json_close(&parser);
    }
}

// Every token of input, with number texts and the message that ends it;
// with streaming on, json_reset after each JSON_TOK_DONE while bytes remain.
std::string tokens_of(Source kind, const std::string &input, bool streaming) {
    json_parser parser;
    OpenedSource source(&parser, kind, input);
    json_set_streaming(&parser, streaming);
    std::string out;
    for (int i = 0; i < 64; ++i) {
        const json_token token = json_next(&parser);
        if (!out.empty()) {
            out += ' ';
        }
        out += tarnel_test::token_name(token);
        if (token == JSON_TOK_NUMBER || token == JSON_TOK_STRING) {
            out += '(' + std::string(json_get_string(&parser, nullptr)) + ')';
        }
        if (token == JSON_TOK_ERROR) {
            out += " [" + std::string(json_get_error(&parser)) + "] @" +
                   std::to_string(json_get_position(&parser));
            break;
        }
        if (token == JSON_TOK_DONE) {
            if (json_source_peek(&parser) == -1) {
                break;
            }
            json_reset(&parser);
        }
    }
    json_close(&parser);
    return out;
}

// What the driver makes of the byte a number leaves behind, and numbers read
// where a member name is due.
TEST(NumberLexer, TheByteAfterANumberIsJudgedByTheDriver) {
    const struct {
        std::string input;
        bool streaming;
        std::string tokens;
    } cases[] = {
        {"[0123]", true, "array number(0) error [unexpected byte '1'] @3"},
        {R"({"a":0123})", true,
         "object string(a) number(0) error [expected ',' or '}' after member value] @7"},
        {"0123", false, "number(0) error [expected end of text instead of byte '1'] @1"},
        {"0123", true, "number(0) done number(123) done"},
        {"-01 ", false, "number(-0) error [expected end of text instead of byte '1'] @2"},
        {"{-}", true, "object error [unexpected byte '}' in number] @3"},
        {"{12.5e3:0}", true, "object error [expected member name or '}'] @7"},
        {R"({"a":1,23:0})", true, "object string(a) number(1) error [expected member name] @9"},
        {"[1.5.3]", true, "array number(1.5) error [unexpected byte '.'] @5"},
        {"[-1e+2,0.0]", true, "array number(-1e+2) number(0.0) array_end done"},
    };
    for (const auto &c : cases) {
        for (const Source kind : all_sources) {
            SCOPED_TRACE(c.input + " from " + source_name(kind));
            EXPECT_EQ(tokens_of(kind, c.input, c.streaming), c.tokens);
        }
    }
}

void *refusing_realloc(void *, std::size_t) { return nullptr; }

TEST(NumberLexer, TextGrowsByDoublingAndAFailedGrowthIsAnError) {
    const struct {
        std::string input;
        std::size_t capacity;
    } cases[] = {
        {std::string(1023, '7'), 1024},
        {std::string(1024, '7'), 2048},
        {"-" + std::string(1022, '7'), 1024},
        {"-" + std::string(1023, '7'), 2048},
        {"1." + std::string(4000, '0') + "e-" + std::string(3000, '0') + "1", 8192},
    };
    for (const auto &c : cases) {
        for (const Source kind : all_sources) {
            SCOPED_TRACE(std::to_string(c.input.size()) + " bytes from " + source_name(kind));
            json_parser parser;
            OpenedSource source(&parser, kind, c.input);
            ASSERT_EQ(json_next(&parser), JSON_TOK_NUMBER);
            std::size_t length = 0;
            const char *text = json_get_string(&parser, &length);
            EXPECT_EQ(length, c.input.size() + 1);
            EXPECT_EQ(std::string(text, length), c.input + std::string(1, '\0'));
            EXPECT_EQ(parser.text_capacity, c.capacity);
            EXPECT_EQ(json_get_position(&parser), c.input.size());
            json_close(&parser);
        }
    }
    // The NUL of a 1024-byte number needs the second block: without it the
    // whole number is consumed and still fails.
    const json_memory_funcs no_growth = {std::malloc, refusing_realloc, std::free};
    for (const std::size_t size : {std::size_t{1023}, std::size_t{1024}, std::size_t{1500}}) {
        const std::string input(size, '3');
        json_parser parser;
        json_open_buffer(&parser, input.data(), input.size());
        json_set_allocator(&parser, &no_growth);
        const json_token token = json_next(&parser);
        SCOPED_TRACE(size);
        if (size < JSON_TEXT_INITIAL) {
            EXPECT_EQ(token, JSON_TOK_NUMBER);
            EXPECT_EQ(json_get_error(&parser), nullptr);
        } else {
            EXPECT_EQ(token, JSON_TOK_ERROR);
            EXPECT_STREQ(json_get_error(&parser), "out of memory");
            EXPECT_EQ(parser.text_capacity, std::size_t{JSON_TEXT_INITIAL});
            EXPECT_EQ(parser.text_length, std::size_t{JSON_TEXT_INITIAL});
            EXPECT_EQ(json_get_position(&parser), size == 1024 ? size : JSON_TEXT_INITIAL + 1);
        }
        json_close(&parser);
    }
}

// A number that outgrows the text and then breaks the grammar: the text
// grows first, at the byte that did not fit, so that a growth that fails
// is the error there, and one that works leaves the grammar's error where
// it was met, with the bytes taken before it as the text.
void *realloc_refusing_growth(void *block, std::size_t size) {
    return block == nullptr ? std::realloc(block, size) : nullptr;
}

TEST(NumberLexer, TheTextGrowsBeforeALaterErrorInTheNumber) {
    const json_memory_funcs no_growth = {std::malloc, realloc_refusing_growth, std::free};
    const std::string digits(1500, '4');
    const struct {
        std::string input;
        std::string error;          // with growth
        std::size_t text_length;    // with growth, the bytes taken
        std::size_t error_position; // with growth
    } cases[] = {
        {digits + ".x", "expected digit instead of byte 'x'", 1501, 1501},
        {digits + "e+]", "expected digit instead of byte ']'", 1502, 1502},
        {digits + "E", "unexpected end of text in number", 1501, 1501},
        {"-" + digits + ".", "expected digit instead of end of text", 1502, 1502},
    };
    for (const auto &c : cases) {
        for (const Source kind : all_sources) {
            SCOPED_TRACE(c.input.substr(1500) + " from " + source_name(kind));
            {
                json_parser parser;
                OpenedSource source(&parser, kind, "[0," + c.input);
                json_next(&parser); // the array
                json_next(&parser); // the number before, so that the text exists
                ASSERT_EQ(json_next(&parser), JSON_TOK_ERROR);
                EXPECT_STREQ(json_get_error(&parser), c.error.c_str());
                EXPECT_EQ(parser.text_length, c.text_length);
                EXPECT_EQ(parser.text_capacity, std::size_t{2048});
                EXPECT_EQ(std::string(parser.text, c.text_length), c.input.substr(0, c.text_length));
                EXPECT_EQ(json_get_position(&parser), 3 + c.error_position);
                json_close(&parser);
            }
            json_parser parser;
            OpenedSource source(&parser, kind, "[0," + c.input);
            json_set_allocator(&parser, &no_growth);
            json_next(&parser);
            json_next(&parser);
            ASSERT_EQ(json_next(&parser), JSON_TOK_ERROR);
            EXPECT_STREQ(json_get_error(&parser), "out of memory");
            EXPECT_EQ(parser.text_length, std::size_t{JSON_TEXT_INITIAL});
            EXPECT_EQ(std::string(parser.text, JSON_TEXT_INITIAL),
                      c.input.substr(0, JSON_TEXT_INITIAL));
            EXPECT_EQ(json_get_position(&parser), 3 + JSON_TEXT_INITIAL + 1);
            json_close(&parser);
        }
    }
}

using tarnel_test::bits_of;
using tarnel_test::CLocale;

std::string hex_bits(double value) {
    char out[32];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(bits_of(value)));
    return out;
}

constexpr char comma_locale[] = "de_DE.UTF-8";

// Sets the process locale for one test and puts the previous one back.
class ProcessLocale {
public:
    ProcessLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ProcessLocale(const ProcessLocale &) = delete;
    ProcessLocale &operator=(const ProcessLocale &) = delete;

private:
    std::string saved_;
};

// Sets a comma-decimal process locale and shows that plain strtod is then
// wrong for JSON, so that a conversion through it cannot pass unseen.
::testing::AssertionResult use_comma_locale() {
    if (std::setlocale(LC_ALL, comma_locale) == nullptr) {
        return ::testing::AssertionFailure()
               << "the locale " << comma_locale << " is missing; create it with "
               << "'localedef -i de_DE -f UTF-8 de_DE.UTF-8', or run the test through ctest, whose "
               << "fixture make_comma_locale makes it in the build tree";
    }
    if (std::strtod("2.50", nullptr) != 2.0) {
        return ::testing::AssertionFailure()
               << comma_locale << " does not use a comma as its decimal separator";
    }
    return ::testing::AssertionSuccess();
}

// Converts text as the last token: as a number token when it is one, as a
// string token otherwise (its raw bytes between quotes).
struct Converted {
    bool read = false;
    double value = 0.0;
};

Converted convert_token(const std::string &json) {
    json_parser parser;
    json_open_buffer(&parser, json.data(), json.size());
    const json_token token = json_next(&parser);
    Converted out;
    out.read = token == JSON_TOK_NUMBER || token == JSON_TOK_STRING;
    out.value = json_get_number(&parser);
    json_close(&parser);
    return out;
}

// Compares json_get_number with the reference for each number text, read as
// a number token and as the text of a string token.
int count_mismatches(const std::vector<std::string> &texts, const CLocale &c_locale,
                     bool as_number_token) {
    int failures = 0;
    for (const std::string &text : texts) {
        const Converted got = convert_token(as_number_token ? text : "\"" + text + "\"");
        const double want = c_locale.strtod(text);
        if ((!got.read || bits_of(got.value) != bits_of(want)) && ++failures <= 10) {
            ADD_FAILURE() << (as_number_token ? "number " : "string ") << text << ": got "
                          << hex_bits(got.value) << " (" << got.value << "), want "
                          << hex_bits(want) << " (" << want << ")"
                          << (got.read ? "" : ", token not read");
        }
    }
    return failures;
}

TEST(NumberConversion, MatchesTheCLocaleUnderACommaLocale) {
    CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    ProcessLocale restore;
    ASSERT_TRUE(use_comma_locale());

    const std::vector<std::string> numbers = {
        "2.50",
        "0.1",
        "-0",
        "-0.0",
        "0e0",
        "1E+07",
        "1e-7",
        "123",
        "-1.0E+10",
        "4.9406564584124654e-324",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "2.2250738585072011e-308",
        "2.2250738585072014e-308",
        "1e-320",
        "1e-400",
        "-1e-400",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "1e309",
        "-1e400",
        "1e99999999999999999999",
        "0e99999999999999999999",
        "9007199254740993",
        "9007199254740992.5",
        "123456789012345678901234567890",
        "0." + std::string(800, '0') + "1",
        "1" + std::string(400, '0') + "e-400",
        "2." + std::string(766, '2') + "5",
        "0.1000000000000000055511151231257827021181583404541015625",
        "0.10000000000000000555111512312578270211815834045410156251",
        "0.10000000000000000555111512312578270211815834045410156249",
    };
    EXPECT_EQ(count_mismatches(numbers, c_locale, true), 0);
    EXPECT_EQ(count_mismatches(numbers, c_locale, false), 0);

    // Texts that are no JSON number convert as far as strtod takes them.
    const std::vector<std::string> strings = {
        "12abc",
        " 12",
        "  -3.5",
        "+5",
        "0x1p3",
        "0X1P-2",
        "0x",
        "inf",
        "-INF",
        "infinity",
        "nan",
        "NaN(123)",
        "-nan",
        "1,5",
        "2,50",
        "",
        "-",
        ".",
        ".5",
        "5.",
        ".1234567890123456",
        "-.12345678901234567",
        "1234567890123456.",
        "12345678901234567.",
        "123456789.1e",
        "12345678.12345678e",
        "1e",
        "1e+",
        "1.5e+x",
        "1e-9999",
        "00012",
        "1_000",
        "0b101",
        "\xC3\xA9"
        "12",
    };
    EXPECT_EQ(count_mismatches(strings, c_locale, false), 0);

    // Spot checks that the reference itself says what JSON means.
    EXPECT_EQ(convert_token("2.50").value, 2.5);
    EXPECT_EQ(convert_token("\"1,5\"").value, 1.0);
    EXPECT_EQ(convert_token("\"12abc\"").value, 12.0);
    EXPECT_TRUE(std::signbit(convert_token("-0").value));
    EXPECT_TRUE(std::isinf(convert_token("1e400").value));
    EXPECT_EQ(convert_token("\"0x1p3\"").value, 8.0);
    // A NUL from \u0000 ends what strtod sees.
    EXPECT_EQ(convert_token(R"("12\u00003")").value, 12.0);
}

// Texts of 17 to 21 bytes, read as a block and then byte by byte: a point, a
// letter, a space or a sign at each place, with a sign before them or not.
TEST(NumberConversion, OneOtherByteAtEachPlaceOfALongText) {
    const CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    const std::string digits = "123456789012345678901";
    std::vector<std::string> texts;
    for (std::size_t length = 17; length <= digits.size(); ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char other : {'.', 'e', ' ', '-'}) {
                std::string text = digits.substr(0, length);
                text[at] = other;
                texts.push_back(text);
                texts.push_back("-" + text.substr(1));
            }
        }
    }
    EXPECT_EQ(count_mismatches(texts, c_locale, false), 0);
}

// Random number texts, from a fixed seed: grammar-built numbers with long
// digit runs and big exponents, doubles printed at every precision, and
// junk for the string path.
std::vector<std::string> generated_numbers(std::mt19937_64 &random, int count) {
    std::vector<std::string> texts;
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto digits = [&pick](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<char>('0' + pick(0, 9)));
        }
        return out;
    };
    while (static_cast<int>(texts.size()) < count) {
        std::string text;
        switch (pick(0, 3)) {
        case 0: { // by the grammar
            if (pick(0, 1) == 1) {
                text += '-';
            }
            text += pick(0, 4) == 0 ? std::string("0")
                                    : std::string(1, static_cast<char>('1' + pick(0, 8))) +
                                          digits(pick(0, pick(0, 1) == 1 ? 40 : 400));
            if (pick(0, 1) == 1) {
                text += '.' + digits(pick(1, pick(0, 1) == 1 ? 25 : 500));
            }
            if (pick(0, 1) == 1) {
                text += pick(0, 1) == 1 ? 'e' : 'E';
                const int sign = pick(0, 2);
                text += sign == 0 ? "" : sign == 1 ? "+" : "-";
                text += digits(pick(1, pick(0, 3) == 0 ? 6 : 3));
            }
            break;
        }
        case 1: { // a random finite double at a random precision
            double value = 0.0;
            do {
                const std::uint64_t bits = random();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value));
            char buffer[128];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific, pick(0, 30));
            text.assign(buffer, result.ptr);
            break;
        }
        case 2: { // near the subnormal and overflow edges
            text = std::string(1, static_cast<char>('1' + pick(0, 8))) + '.' + digits(pick(1, 20)) +
                   'e' +
                   (pick(0, 1) == 1 ? "-3" + std::to_string(pick(0, 3)) + digits(1)
                                    : "30" + digits(1));
            break;
        }
        default: { // long integers and fractions near halfway points
            text = std::string(1, static_cast<char>('1' + pick(0, 8))) + digits(pick(15, 20)) +
                   (pick(0, 1) == 1 ? "." + std::string(pick(1, 300), pick(0, 1) == 1 ? '0' : '9') +
                                          digits(pick(1, 3))
                                    : std::string());
            break;
        }
        }
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> generated_junk(std::mt19937_64 &random, int count) {
    static const char alphabet[] = "0123456789+-.eExXpPinfatyINFATY, _";
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 14)(random);
        for (int k = 0; k < length; ++k) {
            text.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet -
                                                                                      2)(random)]);
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(NumberConversion, RandomTextsMatchTheReference) {
    CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    std::mt19937_64 random(20240611);
    const std::vector<std::string> numbers = generated_numbers(random, 20000);
    const std::vector<std::string> junk = generated_junk(random, 5000);
    ProcessLocale restore;
    ASSERT_TRUE(use_comma_locale());
    EXPECT_EQ(count_mismatches(numbers, c_locale, true), 0);
    EXPECT_EQ(count_mismatches(numbers, c_locale, false), 0);
    EXPECT_EQ(count_mismatches(junk, c_locale, false), 0);
}

// After a failed token the text holds the bytes read before the error with
// no NUL after them; stale bytes of an earlier token may follow, and must
// not be converted along.
TEST(NumberConversion, AFailedTokenConvertsOnlyItsOwnBytes) {
    CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    const std::string big = "1" + std::string(300, '0') + "." + std::string(300, '0');
    const struct {
        std::string earlier; // a complete token, then the failing one
        std::string failing;
        std::string text; // what the failing token leaves
    } cases[] = {
        {"9999", "1.x", "1."},        {"\"12345\"", "\"12\\q\"", "12"},
        {"\"98765\"", "-x", "-"},     {"-7.25e+3", "1e+]", "1e+"},
        {"\"55555\"", "\"\\x\"", ""}, {std::string(700, '9'), big + "e+x", big + "e+"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        const std::string input = c.earlier + " " + c.failing;
        json_parser parser;
        json_open_buffer(&parser, input.data(), input.size());
        const json_token first = json_next(&parser);
        ASSERT_TRUE(first == JSON_TOK_NUMBER || first == JSON_TOK_STRING);
        ASSERT_EQ(json_next(&parser), JSON_TOK_DONE);
        json_reset(&parser);
        ASSERT_EQ(json_next(&parser), JSON_TOK_ERROR);
        std::size_t length = 0;
        const char *text = json_get_string(&parser, &length);
        ASSERT_EQ(std::string(text, length), c.text);
        const double want = c_locale.strtod(c.text);
        EXPECT_EQ(hex_bits(json_get_number(&parser)), hex_bits(want));
        json_close(&parser);
    }
}

// Separate parsers on separate threads, some of them under a comma locale
// of their own (uselocale), convert the same texts to the same values.
TEST(NumberConversion, SeparateParsersOnSeparateThreads) {
    CLocale c_locale;
    ASSERT_TRUE(c_locale.ok());
    std::mt19937_64 random(7);
    const std::vector<std::string> texts = generated_numbers(random, 2000);
    std::string array = "[";
    std::vector<std::uint64_t> want;
    for (const std::string &text : texts) {
        array += (array.size() > 1 ? "," : "") + text;
        want.push_back(bits_of(c_locale.strtod(text)));
    }
    array += "]";
    ProcessLocale restore;
    ASSERT_TRUE(use_comma_locale());

    std::atomic<int> mismatches{0};
    std::atomic<int> missing_locale{0};
    auto work = [&](int index) {
        locale_t own = static_cast<locale_t>(0);
        locale_t previous = static_cast<locale_t>(0);
        if (index % 2 == 1) { // the other half keeps the process's comma locale
            own = newlocale(LC_ALL_MASK, comma_locale, static_cast<locale_t>(0));
            if (own == static_cast<locale_t>(0)) {
                ++missing_locale;
                return;
            }
            previous = uselocale(own);
        }
        for (int round = 0; round < 5; ++round) {
            json_parser parser;
            json_open_buffer(&parser, array.data(), array.size());
            std::size_t next = 0;
            for (json_token token = json_next(&parser);
                 token == JSON_TOK_NUMBER || token == JSON_TOK_ARRAY; token = json_next(&parser)) {
                if (token == JSON_TOK_NUMBER &&
                    (next >= want.size() || bits_of(json_get_number(&parser)) != want[next++])) {
                    ++mismatches;
                }
            }
            if (next != want.size()) {
                ++mismatches;
            }
            json_close(&parser);
        }
        if (own != static_cast<locale_t>(0)) {
            uselocale(previous);
            freelocale(own);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back(work, i);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(missing_locale.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
