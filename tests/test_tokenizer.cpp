// The token driver: every error message with the byte it names and what it
// leaves consumed, the end of input wherever it falls, streaming on and off,
// lines and positions, the counts of the open containers, and json_peek.
// Each table runs over every source kind, so that each way of reading the
// input goes through the same cases.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "counting_source.hpp"
#include "trace.hpp"

#include <cstddef>
#include <string>

namespace {

using namespace tarnel_test;

constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

std::string error_of(const json_parser *parser) {
    const char *message = json_get_error(parser);
    return message != nullptr ? message : "";
}

// What one value's tokens leave behind.
struct Outcome {
    std::string tokens; // names up to the first done or error
    std::string error;  // empty while no error is recorded
    std::size_t position;
    std::size_t lineno;
};

Outcome read_value(Source kind, const std::string &input, bool streaming) {
    json_parser parser;
    OpenedSource source(&parser, kind, input);
    json_set_streaming(&parser, streaming);
    Outcome out;
    for (int guard = 0; guard < 1000; ++guard) {
        const json_token token = json_next(&parser);
        out.tokens += out.tokens.empty() ? "" : " ";
        out.tokens += token_name(token);
        if (token == JSON_TOK_DONE || token == JSON_TOK_ERROR) {
            break;
        }
    }
    out.error = error_of(&parser);
    out.position = json_get_position(&parser);
    out.lineno = json_get_lineno(&parser);
    json_close(&parser);
    return out;
}

std::string repeat(const std::string &piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

enum Mode : bool { off = false, on = true };

struct Case {
    Mode streaming;
    std::string input;
    const char *tokens;
    const char *error;
    std::size_t position; // bytes consumed when the last token came out
    std::size_t lineno;
};

void run_table(const Case *cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Case &c = cases[i];
        for (const Source kind : all_sources) {
            if (!can_carry(kind, c.input)) {
                continue;
            }
            SCOPED_TRACE("'" + c.input + "' streaming " + (c.streaming ? "on" : "off") + " from " +
                         source_name(kind));
            const Outcome out = read_value(kind, c.input, c.streaming);
            EXPECT_EQ(out.tokens, c.tokens);
            EXPECT_EQ(out.error, c.error);
            EXPECT_EQ(out.position, c.position);
            EXPECT_EQ(out.lineno, c.lineno);
        }
    }
}

// Every message that a byte raises, with the byte it names. The position
// shows whether that byte was consumed.
TEST(Messages, EachWithItsByte) {
    const Case cases[] = {
        // After a complete value with streaming off: the byte stays unread,
        // and the line feeds skipped to reach it are not counted.
        {off, "1 2", "number error", "expected end of text instead of byte '2'", 2, 1},
        {off, "truex", "true error", "expected end of text instead of byte 'x'", 4, 1},
        {off, "[] \n ]", "array array_end error", "expected end of text instead of byte ']'", 5, 1},
        // After an array element: consumed.
        {on, "[1 2]", "array number error", "unexpected byte '2'", 4, 1},
        {on, "[1}", "array number error", "unexpected byte '}'", 3, 1},
        {on, "[truex]", "array true error", "unexpected byte 'x'", 6, 1},
        {on, "[[]\"a\"]", "array array array_end error", "unexpected byte '\"'", 4, 1},
        // The first member name is read in full before it is judged.
        {on, "{1:2}", "object error", "expected member name or '}'", 2, 1},
        {on, "{[]}", "object error", "expected member name or '}'", 2, 1},
        {on, "{true:1}", "object error", "expected member name or '}'", 5, 1},
        {on, "{\"a\"}", "object string error", "expected ':' after member name", 5, 1},
        {on, "{\"a\" 1}", "object string error", "expected ':' after member name", 6, 1},
        {on, "{\"a\":1,2}", "object string number error", "expected member name", 8, 1},
        {on, "{\"a\":1,null}", "object string number error", "expected member name", 11, 1},
        {on, "{\"a\":1,{}", "object string number error", "expected member name", 8, 1},
        {on, "{\"a\":1 \"b\":2}", "object string number error",
         "expected ',' or '}' after member value", 8, 1},
        {on, "{\"a\":1]", "object string number error", "expected ',' or '}' after member value", 7,
         1},
        // A byte that starts no value, wherever a value is due.
        {on, "]", "error", "unexpected byte ']' in value", 1, 1},
        {on, "[1,]", "array number error", "unexpected byte ']' in value", 4, 1},
        {on, "[,1]", "array error", "unexpected byte ',' in value", 2, 1},
        {on, "[}", "array error", "unexpected byte '}' in value", 2, 1},
        {on, "{]", "object error", "unexpected byte ']' in value", 2, 1},
        {on, "{x", "object error", "unexpected byte 'x' in value", 2, 1},
        {on, "{\"a\":1,}", "object string number error", "unexpected byte '}' in value", 8, 1},
        {on, "{\"a\"::", "object string error", "unexpected byte ':' in value", 6, 1},
        {on, "True", "error", "unexpected byte 'T' in value", 1, 1},
        {on, "\xff", "error", "unexpected byte '\xff' in value", 1, 1},
        // Only tab, line feed, carriage return and space are whitespace.
        {on, "\f1", "error", "unexpected byte '\f' in value", 1, 1},
        {on, "[1,\v2]", "array number error", "unexpected byte '\v' in value", 4, 1},
        {on, " \f1", "error", "unexpected byte '\f' in value", 2, 1},
        {on, "[1, \v2]", "array number error", "unexpected byte '\v' in value", 5, 1},
        {on, std::string(40, ' ') + "\f", "error", "unexpected byte '\f' in value", 41, 1},
        {on, std::string("\0", 1), "error", "unexpected byte '\\0' in value", 1, 1},
        // Keywords: the expected letter, then the byte read, consumed.
        {on, "trUe", "error", "expected 'u' instead of byte 'U'", 3, 1},
        {on, "folse", "error", "expected 'a' instead of byte 'o'", 2, 1},
        {on, "nulL", "error", "expected 'l' instead of byte 'L'", 4, 1},
        {on, "[tru]", "array error", "expected 'e' instead of byte ']'", 5, 1},
        {on, "{\"a\":nil}", "object string error", "expected 'u' instead of byte 'i'", 7, 1},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

// Where the input ends decides the outcome; streaming matters only before
// the first value.
TEST(EndOfInput, WhereverItFalls) {
    const Case cases[] = {
        {on, "", "done", "", 0, 1},
        {off, "", "error", "unexpected end of text", 0, 1},
        {off, " \n\t\r ", "error", "unexpected end of text", 5, 2},
        {on, " \n\t\r ", "done", "", 5, 2},
        {on, "1", "number done", "", 1, 1},
        {off, "1", "number done", "", 1, 1},
        {off, "[{}]", "array object object_end array_end done", "", 4, 1},
        {on, "[", "array error", "unexpected end of text", 1, 1},
        {on, "[ \n", "array error", "unexpected end of text", 3, 2},
        {on, "[1", "array number error", "unexpected end of text", 2, 1},
        {on, "[true", "array true error", "unexpected end of text", 5, 1},
        {on, "[1,", "array number error", "unexpected end of text", 3, 1},
        {on, "{", "object error", "unexpected end of text", 1, 1},
        {on, "{\"a\":", "object string error", "unexpected end of text", 5, 1},
        {on, "{\"a\":1,", "object string number error", "unexpected end of text", 7, 1},
        {on, "{\"a\"", "object string error", "expected ':' after member name", 4, 1},
        {on, "{\"a\":1", "object string number error", "expected ',' or '}' after member value", 6,
         1},
        {on, "tru", "error", "expected 'e' instead of end of text", 3, 1},
        {on, "nul", "error", "expected 'l' instead of end of text", 3, 1},
        {on, "f", "error", "expected 'a' instead of end of text", 1, 1},
        {on, "[fals", "array error", "expected 'e' instead of end of text", 5, 1},
        {on, "\"ab", "error", "unterminated string literal", 3, 1},
        {on, "[-", "array error", "unexpected end of text in number", 2, 1},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

// Tokens, json_reset and what stays in the source between values: after
// every done or error the position and line, then a reset marked "|".
std::string session(Source kind, const std::string &input, bool streaming, int resets) {
    json_parser parser;
    OpenedSource source(&parser, kind, input);
    json_set_streaming(&parser, streaming);
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        const json_token token = json_next(&parser);
        out += token_name(token);
        if (token != JSON_TOK_DONE && token != JSON_TOK_ERROR) {
            out += ' ';
            continue;
        }
        out += '@' + std::to_string(json_get_position(&parser)) + ':' +
               std::to_string(json_get_lineno(&parser));
        if (resets-- == 0) {
            break;
        }
        out += " | ";
        json_reset(&parser);
    }
    json_close(&parser);
    return out;
}

struct SessionCase {
    Mode streaming;
    std::string input;
    int resets;
    const char *expected;
};

TEST(Streaming, ValuesOneAfterAnother) {
    const SessionCase cases[] = {
        {on, "1 2", 2, "number done@1:1 | number done@3:1 | done@3:1"},
        {on, "[1][2]", 1, "array number array_end done@3:1 | array number array_end done@6:1"},
        {on, "truefalse", 2, "true done@4:1 | false done@9:1 | done@9:1"},
        {on, "\"a\"\"b\"-1-2", 3,
         "string done@3:1 | string done@6:1 | number done@8:1 | number done@10:1"},
        {on, "{}[]null", 2,
         "object object_end done@2:1 | array array_end done@4:1 | "
         "null done@8:1"},
        {on, "truex", 0, "true done@4:1"}, // the x stays for the next value
        // Streaming on leaves the line feeds after a value for the next read,
        // which counts them; streaming off consumes them without counting.
        {on, "1\n\n", 1, "number done@1:1 | done@3:3"},
        {off, "1\n\n", 0, "number done@3:1"},
        {on, " [ ] \n 7 ", 2, "array array_end done@4:1 | number done@8:2 | done@9:2"},
        // After an error the next value starts just after the last byte consumed.
        {on, "[tru] 5", 1, "array error@5:1 | number done@7:1"},
        {off, "1 2", 1, "number error@2:1 | number done@3:1"},
        {on, "{\"a\" 7}", 1, "object string error@6:1 | error@7:1"},
    };
    for (const SessionCase &c : cases) {
        for (const Source kind : all_sources) {
            SCOPED_TRACE("'" + c.input + "' streaming " + (c.streaming ? "on" : "off") + " from " +
                         source_name(kind));
            EXPECT_EQ(session(kind, c.input, c.streaming, c.resets), c.expected);
        }
    }
}

struct DoneCase {
    Mode streaming;
    const char *input;
    bool value_complete; // else the input ended before any value
};

// Done repeats at the end and consumes nothing more. After a complete value
// with streaming on it does not even look at the source.
TEST(Streaming, DoneRepeatsAtTheEnd) {
    const DoneCase cases[] = {
        {on, "", false}, {on, " \n", false}, {on, "[1] 2", true}, {off, "[1]  ", true}};
    for (const DoneCase &c : cases) {
        SCOPED_TRACE(c.input);
        CountingSource counting(c.input);
        json_parser parser;
        counting.open(&parser);
        json_set_streaming(&parser, c.streaming);
        json_token token = JSON_TOK_ERROR;
        do {
            token = json_next(&parser);
        } while (token != JSON_TOK_DONE && token != JSON_TOK_ERROR);
        ASSERT_EQ(token, JSON_TOK_DONE);
        const std::size_t position = json_get_position(&parser);
        const std::size_t calls = counting.calls();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
        }
        EXPECT_EQ(json_get_position(&parser), position);
        EXPECT_EQ(parser.value_count != 0, c.value_complete);
        if (c.streaming && c.value_complete) {
            EXPECT_EQ(counting.calls(), calls);
        }
        json_close(&parser);
    }
}

TEST(Streaming, ValueCountStaysZeroOnAnEmptyRest) {
    json_parser parser;
    json_open_string(&parser, "1 \n");
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_reset(&parser);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(parser.value_count, 0u);
    EXPECT_EQ(json_get_lineno(&parser), 2u);
    json_close(&parser);
}

// The mode is read at each call.
TEST(Streaming, ChangedBetweenCalls) {
    json_parser parser;
    json_open_string(&parser, "1 2");
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    json_set_streaming(&parser, false);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_EQ(error_of(&parser), "expected end of text instead of byte '2'");
    json_close(&parser);

    json_open_string(&parser, "1 ");
    json_set_streaming(&parser, false);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    json_set_streaming(&parser, true);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_get_position(&parser), 1u); // the space stays
    json_set_streaming(&parser, false);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_get_position(&parser), 2u);
    json_close(&parser);
}

// Line feeds count where whitespace is skipped: before a token, after ','
// and after ':'. Escapes and other whitespace do not count.
TEST(Lines, CountedWhereWhitespaceIsSkipped) {
    const Case cases[] = {
        {on, "[\n1\n]", "array number array_end done", "", 5, 3},
        {on, "{\"a\"\n:\n1\n,\n\"b\":2}", "object string number string number object_end done", "",
         17, 5},
        {on, "\r\n[\r\n]\r\n", "array array_end done", "", 6, 3},
        {on, "\t \r1", "number done", "", 4, 1},
        {on, "[\"a\\nb\"]", "array string array_end done", "", 8, 1},
        {on, "[1,\n\n\n2", "array number number error", "unexpected end of text", 7, 4},
        {on, "[" + repeat("\n \t\r", 10) + "1" + repeat("\r\n", 9) + "]",
         "array number array_end done", "", 61, 20},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

// The innermost frame's kind and count after every token: arrays count the
// elements begun, objects the names and the colons.
TEST(Frames, CountsMoveWithTheGrammar) {
    const std::string input = "{\"a\":1,\"b\":[true,{},[]],\"c\":{\"d\":null}}";
    const std::string expected =
        "object o0 string o1 number o2 string o3 array a0 true a1 object o0 object_end a2 "
        "array a0 array_end a3 array_end o4 string o5 object o0 string o1 null o2 "
        "object_end o6 object_end - done - ";
    for (const Source kind : all_sources) {
        SCOPED_TRACE(source_name(kind));
        json_parser parser;
        OpenedSource source(&parser, kind, input);
        std::string seen;
        json_token token = JSON_TOK_ERROR;
        do {
            token = json_next(&parser);
            seen += token_name(token);
            if (parser.stack_top == no_frame) {
                seen += " - ";
            } else {
                const json_frame &frame = parser.stack[parser.stack_top];
                seen += frame.kind == JSON_TOK_OBJECT ? " o" : " a";
                seen += std::to_string(frame.count) + ' ';
            }
        } while (token != JSON_TOK_DONE && token != JSON_TOK_ERROR);
        EXPECT_EQ(seen, expected);
        json_close(&parser);
    }
}

TEST(Frames, MemberNameOfAnotherKindHasBeenRead) {
    json_parser parser;
    json_open_string(&parser, "{[");
    EXPECT_EQ(json_next(&parser), JSON_TOK_OBJECT);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_EQ(parser.stack_top, 1u); // the array was opened before it was judged
    EXPECT_EQ(parser.stack[1].kind, JSON_TOK_ARRAY);
    json_close(&parser);

    json_open_string(&parser, "{12:");
    EXPECT_EQ(json_next(&parser), JSON_TOK_OBJECT);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_STREQ(json_get_string(&parser, nullptr), "12");
    EXPECT_EQ(json_get_position(&parser), 3u);
    json_close(&parser);
}

TEST(Peek, TakesOneTokenAheadAndReadsOnce) {
    CountingSource counting("[\"ab\",7]");
    json_parser parser;
    counting.open(&parser);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_STRING);
    const std::size_t calls = counting.calls();
    const std::size_t position = json_get_position(&parser);
    EXPECT_STREQ(json_get_string(&parser, nullptr), "ab"); // read by the peek
    EXPECT_EQ(json_peek(&parser), JSON_TOK_STRING);
    EXPECT_EQ(json_next(&parser), JSON_TOK_STRING);
    EXPECT_EQ(counting.calls(), calls);
    EXPECT_EQ(json_get_position(&parser), position);
    EXPECT_EQ(parser.pending, 0);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_ARRAY_END);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY_END);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_close(&parser);
}

TEST(Peek, ErrorIsKeptAndNothingMoreIsRead) {
    CountingSource counting("[1 2, 3]");
    json_parser parser;
    counting.open(&parser);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_ERROR);
    EXPECT_EQ(error_of(&parser), "unexpected byte '2'");
    const std::size_t calls = counting.calls();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(json_peek(&parser), JSON_TOK_ERROR);
        EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    }
    EXPECT_EQ(counting.calls(), calls);
    EXPECT_EQ(parser.pending, JSON_TOK_ERROR);
    json_close(&parser);
}

TEST(Whitespace, ExactlyFourBytes) {
    for (int c = -300; c <= 600; ++c) {
        const bool space = c == 9 || c == 10 || c == 13 || c == 32;
        EXPECT_EQ(json_isspace(c), space) << c;
    }
}

} // namespace
