// The string lexer: escapes, \u escapes and surrogate pairs, raw UTF-8
// validation, what each error leaves consumed, and the growth of the text.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "trace.hpp"

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using tarnel_test::OpenedSource;
using tarnel_test::printable;
using tarnel_test::SignedCallbackBytes;
using tarnel_test::Source;

// The four source kinds, and a callback that hands high bytes over in
// signed form (-128 to -2), as a char-based reader would.
enum class Kind { buffer, string, stream, callback, signed_callback };

constexpr Kind all_kinds[] = {Kind::buffer, Kind::string, Kind::stream, Kind::callback,
                              Kind::signed_callback};

const char *kind_name(Kind kind) {
    switch (kind) {
    case Kind::buffer:
        return "buffer";
    case Kind::string:
        return "string";
    case Kind::stream:
        return "stream";
    case Kind::callback:
        return "callback";
    case Kind::signed_callback:
        return "signed callback";
    }
    return "?";
}

// Everything a caller can see after one json_next.
struct Outcome {
    json_token token = JSON_TOK_ERROR;
    std::string text;    // all text_length bytes, the final NUL included
    std::string message; // empty when no error is recorded
    std::size_t position = 0;
    int next = -1; // json_source_peek afterwards
    std::size_t lineno = 0;
    std::size_t capacity = 0;
};

Outcome observe(json_parser *parser) {
    Outcome out;
    out.token = json_next(parser);
    std::size_t length = 0;
    const char *text = json_get_string(parser, &length);
    out.text.assign(text, length);
    const char *message = json_get_error(parser);
    out.message = message != nullptr ? message : "";
    out.position = json_get_position(parser);
    out.next = json_source_peek(parser);
    out.lineno = json_get_lineno(parser);
    out.capacity = parser->text_capacity;
    return out;
}

// Reads the first token of bytes from one source kind.
Source source_of(Kind kind) {
    switch (kind) {
    case Kind::string:
        return Source::string;
    case Kind::stream:
        return Source::stream;
    case Kind::callback:
        return Source::callback;
    default:
        return Source::buffer;
    }
}

// Where the literal under test stands: the first text of its parse, or
// after a string and a number in the same array, so that the text already
// exists and holds other bytes.
enum class Place { first, later };

constexpr Place all_places[] = {Place::first, Place::later};

constexpr char later_prefix[] = "[\"an earlier string\",-12.5e3,";

const char *place_name(Place place) { return place == Place::first ? "first" : "later"; }

// Reads the array, the string and the number of the prefix.
void read_prefix(json_parser *parser) {
    const json_token expected[] = {JSON_TOK_ARRAY, JSON_TOK_STRING, JSON_TOK_NUMBER};
    for (const json_token kind : expected) {
        const json_token token = json_next(parser);
        ASSERT_EQ(token, kind) << json_get_error(parser);
    }
}

// Reads the literal at its place; the position is counted from the
// literal's first byte.
Outcome lex_one(Kind kind, const std::string &literal, Place place = Place::first) {
    const std::string prefix = place == Place::later ? later_prefix : "";
    const std::string bytes = prefix + literal;
    json_parser parser;
    Outcome out;
    if (kind == Kind::signed_callback) {
        SignedCallbackBytes source{&bytes, 0};
        json_open_user(&parser, SignedCallbackBytes::get, SignedCallbackBytes::peek, &source);
        if (place == Place::later) {
            read_prefix(&parser);
        }
        out = observe(&parser);
    } else {
        OpenedSource source(&parser, source_of(kind), bytes);
        if (place == Place::later) {
            read_prefix(&parser);
        }
        out = observe(&parser);
    }
    json_close(&parser);
    out.position -= prefix.size();
    return out;
}

bool can_carry(Kind kind, const std::string &bytes) {
    return kind != Kind::string || bytes.find('\0') == std::string::npos;
}

// "C3 A9" -> the two bytes.
std::string unhex(const char *hex) {
    std::string bytes;
    for (const char *p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

std::string with_nul(const std::string &content) { return content + std::string(1, '\0'); }

// A literal that is read: its decoded content, and the whole input consumed.
struct Accepted {
    std::string input;
    std::string content; // without the final NUL
};

// Plain bytes put in front of a literal's content, and bytes after the
// literal, so that the readers that take runs come to what is under test
// inside a run that fills whole blocks.
const std::string run_in_front(40, 'p');
const std::string bytes_behind = ",                                        0]";

// The literal with run_in_front after its opening quote.
std::string after_a_run(const std::string &literal) {
    return "\"" + run_in_front + literal.substr(1);
}

// Each literal is read at each place, as it stands, after a run, and after
// a run with bytes behind it.
void expect_accepted(const Accepted &c) {
    const struct {
        std::string input;
        std::string content;
        int next;
    } forms[] = {
        {c.input, c.content, -1},
        {after_a_run(c.input), run_in_front + c.content, -1},
        {after_a_run(c.input) + bytes_behind, run_in_front + c.content, ','},
    };
    for (const auto &form : forms) {
        for (const Place place : all_places) {
            for (const Kind kind : all_kinds) {
                if (!can_carry(kind, form.input)) {
                    continue;
                }
                SCOPED_TRACE(printable(form.input) + " from " + kind_name(kind) + ", " +
                             place_name(place));
                const Outcome out = lex_one(kind, form.input, place);
                EXPECT_EQ(out.token, JSON_TOK_STRING) << out.message;
                EXPECT_EQ(out.text, with_nul(form.content));
                EXPECT_EQ(out.position,
                          form.input.size() - (form.next == -1 ? 0 : bytes_behind.size()));
                EXPECT_EQ(out.next, form.next);
                EXPECT_EQ(out.lineno, 1u);
            }
        }
    }
}

// A literal that fails: the message, the bytes consumed and the next byte.
struct Refused {
    std::string input;
    std::string message;
    std::size_t position;
    int next;
};

void expect_refused(const Refused &c) {
    // Bytes behind only where the failure is not the end of the input.
    std::vector<Refused> forms = {
        c, {after_a_run(c.input), c.message, c.position + run_in_front.size(), c.next}};
    if (c.next != -1) {
        forms.push_back({after_a_run(c.input) + bytes_behind, c.message,
                         c.position + run_in_front.size(), c.next});
    }
    for (const Refused &form : forms) {
        for (const Place place : all_places) {
            for (const Kind kind : all_kinds) {
                if (!can_carry(kind, form.input)) {
                    continue;
                }
                SCOPED_TRACE(printable(form.input) + " from " + kind_name(kind) + ", " +
                             place_name(place));
                const Outcome out = lex_one(kind, form.input, place);
                EXPECT_EQ(out.token, JSON_TOK_ERROR);
                EXPECT_EQ(out.message, form.message);
                EXPECT_EQ(out.position, form.position);
                EXPECT_EQ(out.next, form.next);
                EXPECT_EQ(out.lineno, 1u);
            }
        }
    }
}

TEST(StringEscapes, EachEscapeGivesItsByte) {
    const Accepted cases[] = {
        {R"("\\")", "\\"},
        {R"("\b")", "\x08"},
        {R"("\f")", "\x0C"},
        {R"("\n")", "\x0A"},
        {R"("\r")", "\x0D"},
        {R"("\t")", "\x09"},
        {R"("\/")", "/"},
        {R"("\"")", "\""},
        {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"},
        {R"("")", ""},
        {"\"\x7F \x20~\"", "\x7F \x20~"},
    };
    for (const Accepted &c : cases) {
        expect_accepted(c);
    }
}

TEST(StringEscapes, UnicodeEscapesBecomeShortestUtf8) {
    const Accepted cases[] = {
        {R"("\u0041")", "A"},
        {R"("\u007F")", unhex("7F")},
        {R"("\u0080")", unhex("C2 80")},
        {R"("\u00e9")", unhex("C3 A9")},
        {R"("\u00E9")", unhex("C3 A9")},
        {R"("\u07FF")", unhex("DF BF")},
        {R"("\u0800")", unhex("E0 A0 80")},
        {R"("\u20AC")", unhex("E2 82 AC")},
        {R"("\u20ac")", unhex("E2 82 AC")},
        {R"("\uaBcD")", unhex("EA AF 8D")},
        {R"("\uD7FF")", unhex("ED 9F BF")},
        {R"("\uE000")", unhex("EE 80 80")},
        {R"("\uFFFE")", unhex("EF BF BE")},
        {R"("\uFFFF")", unhex("EF BF BF")},
        {R"("\uD83D\uDE00")", unhex("F0 9F 98 80")},
        {R"("\ud83d\ude00")", unhex("F0 9F 98 80")},
        {R"("\uD800\uDC00")", unhex("F0 90 80 80")},
        {R"("\uDBFF\uDFFF")", unhex("F4 8F BF BF")},
        {R"("\uDbFf\udFfE")", unhex("F4 8F BF BE")},
        {R"("x\uD834\uDD1Ey")", "x" + unhex("F0 9D 84 9E") + "y"},
    };
    for (const Accepted &c : cases) {
        expect_accepted(c);
    }
}

TEST(StringEscapes, EscapedNulIsSeenOnlyThroughTheLength) {
    const Accepted cases[] = {
        {R"("\u0000")", std::string(1, '\0')},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\u0000\u0000")", std::string(2, '\0')},
    };
    for (const Accepted &c : cases) {
        expect_accepted(c);
    }
    json_parser parser;
    json_open_string(&parser, R"("a\u0000b")");
    ASSERT_EQ(json_next(&parser), JSON_TOK_STRING);
    std::size_t length = 0;
    const char *text = json_get_string(&parser, &length);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::strlen(text), 1u);
    json_close(&parser);
}

TEST(StringEscapes, BadEscapesAndSurrogatesNameTheirByteOrValue) {
    const Refused cases[] = {
        // one-letter escapes
        {R"("\U0041")", "invalid escaped byte 'U'", 3, '0'},
        {R"("\x")", "invalid escaped byte 'x'", 3, '"'},
        {R"("\N")", "invalid escaped byte 'N'", 3, '"'},
        {R"("\B")", "invalid escaped byte 'B'", 3, '"'},
        {R"("\'")", "invalid escaped byte '''", 3, '"'},
        {R"("\0")", "invalid escaped byte '0'", 3, '"'},
        {"\"\\\xE9\"", "invalid escaped byte '\xE9'", 3, '"'},
        {"\"\\", "unterminated string literal in escape", 2, -1},
        // four hex digits
        {R"("\u12G4")", "invalid escape Unicode byte 'G'", 6, '4'},
        {R"("\u 123")", "invalid escape Unicode byte ' '", 4, '1'},
        {"\"\\u00\xE9\"", "invalid escape Unicode byte '\xE9'", 6, '"'},
        {R"("\u12)", "unterminated string literal in Unicode", 5, -1},
        {R"("\u)", "unterminated string literal in Unicode", 3, -1},
        // a low surrogate on its own
        {R"("\uDE00")", "dangling surrogate \\ude00", 7, '"'},
        {R"("\udc00x")", "dangling surrogate \\udc00", 7, 'x'},
        {R"("\uDFFF")", "dangling surrogate \\udfff", 7, '"'},
        // what must follow a high surrogate
        {R"("\uD800")", "invalid continuation for surrogate pair '\"', expected '\\'", 8, -1},
        {R"("\uDBFFx")", "invalid continuation for surrogate pair 'x', expected '\\'", 8, '"'},
        {R"("\uD800\n")", "invalid continuation for surrogate pair 'n', expected 'u'", 9, '"'},
        {R"("\uD800\U0041")", "invalid continuation for surrogate pair 'U', expected 'u'", 9, '0'},
        {R"("\uD800)", "unterminated string literal in Unicode", 7, -1},
        {R"("\uD800\)", "unterminated string literal in Unicode", 8, -1},
        {R"("\uD800\uDC)", "unterminated string literal in Unicode", 11, -1},
        {R"("\uD800\uDCx0")", "invalid escape Unicode byte 'x'", 12, '0'},
        {R"("\uD800\u0041")", "surrogate pair continuation \\u0041 out of range (dc00-dfff)", 13,
         '"'},
        {R"("\uD800\uD800")", "surrogate pair continuation \\ud800 out of range (dc00-dfff)", 13,
         '"'},
        {R"("\uDBFF\uE000")", "surrogate pair continuation \\ue000 out of range (dc00-dfff)", 13,
         '"'},
        {R"("\uDBFF\uDBFF")", "surrogate pair continuation \\udbff out of range (dc00-dfff)", 13,
         '"'},
        {R"("\uDE00\uD800")", "dangling surrogate \\ude00", 7, '\\'},
    };
    for (const Refused &c : cases) {
        expect_refused(c);
    }
}

TEST(StringBody, ControlBytesAndEndOfInput) {
    const Refused cases[] = {
        {"\"", "unterminated string literal", 1, -1},
        {"\"abc", "unterminated string literal", 4, -1},
        {"\"a\tb\"", "unescaped control character in string", 3, 'b'},
        {"\"a\nb\"", "unescaped control character in string", 3, 'b'},
        {"\"\r\"", "unescaped control character in string", 2, '"'},
        {std::string("\"\0\"", 3), "unescaped control character in string", 2, '"'},
        {"\"\x1F\"", "unescaped control character in string", 2, '"'},
    };
    for (const Refused &c : cases) {
        expect_refused(c);
    }
}

// One row per range of the lead-byte table: the smallest and largest
// well-formed sequences, and the forms just outside them.
TEST(StringUtf8, EachLeadByteRange) {
    const char *const accepted[] = {
        "C2 80",       "DF BF",       "E0 A0 80",    "E0 BF BF",    "E1 80 80",    "EC BF BF",
        "ED 80 80",    "ED 9F BF",    "EE 80 80",    "EF BF BF",    "F0 90 80 80", "F0 BF BF BF",
        "F1 80 80 80", "F3 BF BF BF", "F4 80 80 80", "F4 8F BF BF",
    };
    for (const char *sequence : accepted) {
        expect_accepted({"\"" + unhex(sequence) + "\"", unhex(sequence)});
        expect_accepted({"\"a" + unhex(sequence) + "b\"", "a" + unhex(sequence) + "b"});
    }

    const std::string character = "invalid UTF-8 character";
    const std::string text = "invalid UTF-8 text";
    const Refused refused[] = {
        // leads that start no sequence: refused before anything more is read
        {"\"" + unhex("80 80") + "\"", character, 2, 0x80},
        {"\"" + unhex("BF") + "\"", character, 2, '"'},
        {"\"" + unhex("C0 80") + "\"", character, 2, 0x80},
        {"\"" + unhex("C1 BF") + "\"", character, 2, 0xBF},
        {"\"" + unhex("F5 80 80 80") + "\"", character, 2, 0x80},
        {"\"" + unhex("F8 88 80 80 80") + "\"", character, 2, 0x88},
        {"\"" + unhex("FC 84 80 80 80 80") + "\"", character, 2, 0x84},
        {"\"" + unhex("FE") + "\"", character, 2, '"'},
        {"\"" + unhex("FF") + "\"", character, 2, '"'},
        // second byte outside its range: overlong, surrogate, above U+10FFFF
        {"\"" + unhex("C2 7F") + "\"", text, 3, '"'},
        {"\"" + unhex("DF C0") + "\"", text, 3, '"'},
        {"\"" + unhex("E0 80 80") + "\"", text, 4, '"'},
        {"\"" + unhex("E0 9F BF") + "\"", text, 4, '"'},
        {"\"" + unhex("E1 7F 80") + "\"", text, 4, '"'},
        {"\"" + unhex("ED A0 80") + "\"", text, 4, '"'},
        {"\"" + unhex("ED BF BF") + "\"", text, 4, '"'},
        {"\"" + unhex("EE C0 80") + "\"", text, 4, '"'},
        {"\"" + unhex("F0 80 80 80") + "\"", text, 5, '"'},
        {"\"" + unhex("F0 8F BF BF") + "\"", text, 5, '"'},
        {"\"" + unhex("F1 C0 80 80") + "\"", text, 5, '"'},
        {"\"" + unhex("F4 90 80 80") + "\"", text, 5, '"'},
        {"\"" + unhex("F4 BF BF BF") + "\"", text, 5, '"'},
        // third and fourth bytes must be continuations
        {"\"" + unhex("E2 82 41") + "\"", text, 4, '"'},
        {"\"" + unhex("F0 9F 98 C0") + "\"", text, 5, '"'},
        {"\"" + unhex("F0 9F 41 80") + "\"", text, 5, '"'},
        // all staged bytes are read before any is tested
        {"\"" + unhex("E0 80 80 41") + "\"", text, 4, 'A'},
        {"\"" + unhex("C2 41 42") + "\"", text, 3, 'B'},
        // a quote or backslash inside a sequence is a would-be continuation
        {"\"" + unhex("C3") + "\"", text, 3, -1},
        {"\"" + unhex("C3") + "\"x", text, 3, 'x'},
        {"\"" + unhex("E2 82") + "\"", text, 4, -1},
        {"\"" + unhex("F0 9F") + "\"\"", text, 5, -1},
        {"\"" + unhex("C3") + "\\n\"", text, 3, 'n'},
        // end of input inside a sequence
        {"\"" + unhex("C3"), text, 2, -1},
        {"\"" + unhex("E2 82"), text, 3, -1},
        {"\"" + unhex("F0 9F 98"), text, 4, -1},
        {"\"" + unhex("F4"), text, 2, -1},
    };
    for (const Refused &c : refused) {
        expect_refused(c);
    }
}

// A reference that decides well-formedness by code point (shortest form,
// no surrogates, at most U+10FFFF), independently of the lead-byte table.
struct Expected {
    json_token token;
    std::string text; // with the final NUL, on success
    std::string message;
    std::size_t position;
    int next;
};

std::set<unsigned> leads_of_scalar_values() {
    std::set<unsigned> leads;
    for (unsigned cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        leads.insert(cp < 0x800     ? 0xC0 | (cp >> 6)
                     : cp < 0x10000 ? 0xE0 | (cp >> 12)
                                    : 0xF0 | (cp >> 18));
    }
    return leads;
}

// input: a quote, then bytes without backslashes.
Expected reference_literal(const std::string &input, const std::set<unsigned> &leads) {
    const std::size_t n = input.size();
    auto byte_at = [&input, n](std::size_t i) {
        return i < n ? static_cast<int>(static_cast<unsigned char>(input[i])) : -1;
    };
    auto failure = [&byte_at](const char *message, std::size_t at) {
        return Expected{JSON_TOK_ERROR, "", message, at, byte_at(at)};
    };
    std::string text;
    std::size_t i = 1;
    for (;;) {
        const int b = byte_at(i++);
        if (b == -1) {
            return failure("unterminated string literal", n);
        }
        if (b == '"') {
            return Expected{JSON_TOK_STRING, with_nul(text), "", i, byte_at(i)};
        }
        if (b < 0x20) {
            return failure("unescaped control character in string", i);
        }
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
            continue;
        }
        if (leads.count(static_cast<unsigned>(b)) == 0) {
            return failure("invalid UTF-8 character", i);
        }
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        unsigned cp = static_cast<unsigned>(b) & (0x7Fu >> length);
        bool continuations = true;
        const std::size_t start = i - 1;
        for (int k = 1; k < length; ++k) {
            const int c = byte_at(i);
            if (c != -1) {
                ++i;
            }
            continuations = continuations && c != -1 && (c & 0xC0) == 0x80;
            cp = (cp << 6) | (static_cast<unsigned>(c) & 0x3F);
        }
        if (!continuations || cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return failure("invalid UTF-8 text", i);
        }
        text.append(input, start, i - start);
    }
}

// Every lead byte against every second byte and a few tails, from the
// buffer reader, the stream reader and the callback reader, the last with
// bytes in both unsigned and signed form.
TEST(StringUtf8, EveryLeadAndSecondByteAgainstAReference) {
    const std::set<unsigned> leads = leads_of_scalar_values();
    ASSERT_EQ(leads.size(), 0xF4u - 0xC2u + 1u); // C2..F4, nothing else
    const char *const tails[] = {"80 80 22", "BF 22", "22", "41 22", "C0 80 22", ""};
    const Kind kinds[] = {Kind::buffer, Kind::stream, Kind::callback, Kind::signed_callback};
    int failures = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            if (second == '\\') {
                continue; // the reference reads no escapes; staged backslashes are tested above
            }
            for (const char *tail : tails) {
                std::string input = "\"";
                input.push_back(static_cast<char>(lead));
                input.push_back(static_cast<char>(second));
                input += unhex(tail);
                const Expected want = reference_literal(input, leads);
                for (const Kind kind : kinds) {
                    for (const Place place : all_places) {
                        if (kind == Kind::stream && (second & 0x0F) != 0 && second != 0xBF) {
                            continue; // streams are slow to open: a sample of second bytes
                        }
                        const Outcome got = lex_one(kind, input, place);
                        const bool same = got.token == want.token && got.message == want.message &&
                                          got.position == want.position && got.next == want.next &&
                                          (want.token != JSON_TOK_STRING || got.text == want.text);
                        if (!same && ++failures <= 10) {
                            ADD_FAILURE()
                                << printable(input) << " from " << kind_name(kind) << ": got "
                                << got.token << " '" << printable(got.message) << "' @"
                                << got.position << " next " << got.next << " text "
                                << printable(got.text) << "; want " << want.token << " '"
                                << want.message << "' @" << want.position << " next " << want.next
                                << " text " << printable(want.text) << ", " << place_name(place);
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Signed and unsigned delivery of the same bytes must be indistinguishable,
// the bytes printed in messages and stored in the text included.
TEST(StringUtf8, SignedBytesBehaveAsTheByte256Higher) {
    int failures = 0;
    for (unsigned byte = 0x80; byte <= 0xFE; ++byte) {
        const std::string b(1, static_cast<char>(byte));
        const std::string inputs[] = {
            "\"" + b + "\"",
            "\"\\" + b + "\"",
            "\"\\u00" + b + "\"",
            "\"\\uD800" + b + "\"",
            "\"\\uD800\\" + b + "\"",
            "\"" + unhex("E2") + b + unhex("AC") + "\"",
            "\"" + unhex("F0 9F 98") + b + "\"",
            "\"" + unhex("C3") + b,
        };
        for (const std::string &input : inputs) {
            const Outcome plain = lex_one(Kind::callback, input);
            const Outcome signed_form = lex_one(Kind::signed_callback, input);
            const bool same =
                plain.token == signed_form.token && plain.message == signed_form.message &&
                plain.text == signed_form.text && plain.position == signed_form.position &&
                plain.next == signed_form.next;
            if (!same && ++failures <= 10) {
                ADD_FAILURE() << printable(input) << ": unsigned '" << printable(plain.message)
                              << "' text " << printable(plain.text) << ", signed '"
                              << printable(signed_form.message) << "' text "
                              << printable(signed_form.text);
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // The message prints the 8-bit byte, not the signed value.
    const Outcome out = lex_one(Kind::signed_callback, "\"\\\xE9\"");
    EXPECT_EQ(out.message, "invalid escaped byte '\xE9'");
}

TEST(StringText, WhatAFailedLiteralLeaves) {
    const struct {
        std::string input;
        std::string text; // text_length bytes, no NUL after them
    } cases[] = {
        {R"("ab\x")", "ab"},
        {R"("ab\uDE00")", "ab"},
        {R"("ab\uD800\u0041")", "ab"},
        {R"("ab\u12G4")", "ab"},
        {"\"ab" + unhex("C0 80") + "\"", "ab"},
        {"\"ab" + unhex("E2 82") + "\"", "ab"},
        {"\"ab\tc\"", "ab"},
        {"\"ab", "ab"},
        {R"("\u00e9\uD83D\uDE00\q")", unhex("C3 A9 F0 9F 98 80")},
        {R"("\x")", ""},
    };
    for (const auto &c : cases) {
        for (const Place place : all_places) {
            for (const Kind kind : all_kinds) {
                SCOPED_TRACE(printable(c.input) + " from " + kind_name(kind) + ", " +
                             place_name(place));
                const Outcome out = lex_one(kind, c.input, place);
                EXPECT_EQ(out.token, JSON_TOK_ERROR);
                EXPECT_EQ(out.text, c.text);
            }
        }
    }
}

// The buffer starts at 1024 bytes and doubles when a byte finds it full,
// the final NUL included.
TEST(StringText, GrowsByDoublingWhenTheNulFindsItFull) {
    const struct {
        std::string content;
        std::size_t capacity;
    } cases[] = {
        {std::string(1023, 'x'), 1024},
        {std::string(1024, 'x'), 2048},
        {std::string(1022, 'x') + unhex("C3 A9"), 2048},
        {std::string(1023, 'x') + unhex("C3 A9"), 2048},
        {std::string(2047, 'y'), 2048},
        {std::string(2048, 'y'), 4096},
    };
    for (const auto &c : cases) {
        for (const Kind kind : all_kinds) {
            SCOPED_TRACE(std::to_string(c.content.size()) + " bytes from " + kind_name(kind));
            const Outcome out = lex_one(kind, "\"" + c.content + "\"");
            EXPECT_EQ(out.token, JSON_TOK_STRING);
            EXPECT_EQ(out.text.size(), c.content.size() + 1);
            EXPECT_EQ(out.text, with_nul(c.content));
            EXPECT_EQ(out.capacity, c.capacity);
        }
    }
    // Escapes and \u0000 count like any other byte: the NUL of the token is
    // its 1025th byte.
    std::string input = "\"";
    for (int i = 0; i < 1023; ++i) {
        input += i % 2 == 0 ? "\\n" : "\\u0000";
    }
    input += "z\"";
    const Outcome out = lex_one(Kind::buffer, input);
    ASSERT_EQ(out.token, JSON_TOK_STRING);
    EXPECT_EQ(out.text.size(), 1025u);
    EXPECT_EQ(out.capacity, 2048u);
    EXPECT_EQ(out.text.substr(1022), std::string("\n") + "z" + std::string(1, '\0'));
}

TEST(StringText, MemberNamesAreReadTheSameWay) {
    const Accepted cases[] = {
        {R"("\u00e9\t\uD83D\uDE00")", unhex("C3 A9 09 F0 9F 98 80")},
        {R"("")", ""},
        {"\"" + unhex("F4 8F BF BF") + "\"", unhex("F4 8F BF BF")},
    };
    for (const Accepted &c : cases) {
        const std::string input = "{" + c.input + ":0}";
        for (const Kind kind : all_kinds) {
            SCOPED_TRACE(printable(input) + " from " + kind_name(kind));
            json_parser parser;
            std::vector<Outcome> outs;
            if (kind == Kind::signed_callback) {
                SignedCallbackBytes source{&input, 0};
                json_open_user(&parser, SignedCallbackBytes::get, SignedCallbackBytes::peek,
                               &source);
                outs = {observe(&parser), observe(&parser)};
            } else {
                OpenedSource source(&parser, source_of(kind), input);
                outs = {observe(&parser), observe(&parser)};
            }
            json_close(&parser);
            EXPECT_EQ(outs[0].token, JSON_TOK_OBJECT);
            EXPECT_EQ(outs[1].token, JSON_TOK_STRING) << outs[1].message;
            EXPECT_EQ(outs[1].text, with_nul(c.content));
            EXPECT_EQ(outs[1].next, ':');
        }
    }
    // A bad name fails with the string's own message.
    json_parser parser;
    json_open_string(&parser, "{\"\\uDE00\":0}");
    EXPECT_EQ(json_next(&parser), JSON_TOK_OBJECT);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_STREQ(json_get_error(&parser), "dangling surrogate \\ude00");
    json_close(&parser);
}

} // namespace
