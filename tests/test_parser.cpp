// The parser record: what an open sets, the settings, the accessors, sticky
// errors and json_reset, the buffer source, and the two blocks a parser
// allocates (the frame stack and the token text) through its memory
// functions.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "counting_source.hpp"
#include "memory_probe.hpp"
#include "trace.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tarnel_test;

constexpr std::size_t no_frame = static_cast<std::size_t>(-1);

// Reads tokens up to and including the first JSON_TOK_DONE or JSON_TOK_ERROR,
// as their names separated by spaces.
std::string read_value(json_parser *parser) {
    std::string names;
    for (int guard = 0; guard < 100000; ++guard) {
        const json_token token = json_next(parser);
        names += names.empty() ? "" : " ";
        names += token_name(token);
        if (token == JSON_TOK_DONE || token == JSON_TOK_ERROR) {
            break;
        }
    }
    return names;
}

std::string error_of(const json_parser *parser) {
    const char *message = json_get_error(parser);
    return message != nullptr ? message : "(none)";
}

std::string text_of(const json_parser *parser) {
    std::size_t length = 0;
    const char *text = json_get_string(parser, &length);
    return std::string(text, length);
}

// The same through the library's own json_get_string: the header's copy is
// inlined into every call, and the address is the library's definition
// (volatile, so that the compiler cannot inline through it either).
std::string library_text_of(const json_parser *parser) {
    const char *(*volatile get_string)(const json_parser *, std::size_t *) = &json_get_string;
    std::size_t length = 0;
    const char *text = get_string(parser, &length);
    EXPECT_EQ(text, get_string(parser, nullptr));
    return std::string(text, length);
}

// Each test starts with an empty memory log.
class Memory : public ::testing::Test {
protected:
    void SetUp() override { reset_memory_log(); }

    // The bytes are kept here: the parser reads them in place.
    void open_probed(const std::string &text) {
        input = text;
        json_open_buffer(&parser, input.data(), input.size());
        const json_memory_funcs funcs = probe_funcs();
        json_set_allocator(&parser, &funcs);
    }

    json_parser parser;
    std::string input;
};

TEST(Open, EverySourceStartsFromTheSameState) {
    for (const Source kind : all_sources) {
        SCOPED_TRACE(source_name(kind));
        json_parser parser;
        std::memset(&parser, 0xA5, sizeof parser); // whatever the record held before
        OpenedSource source(&parser, kind, "[1]");
        EXPECT_EQ(parser.lineno, 1u);
        EXPECT_EQ(parser.stack, nullptr);
        EXPECT_EQ(parser.stack_top, no_frame);
        EXPECT_EQ(parser.stack_capacity, 0u);
        EXPECT_EQ(parser.pending, 0);
        EXPECT_EQ(parser.flags, JSON_STATE_STREAMING);
        EXPECT_EQ(parser.text, nullptr);
        EXPECT_EQ(parser.text_length, 0u);
        EXPECT_EQ(parser.text_capacity, 0u);
        EXPECT_EQ(parser.value_count, 0u);
        EXPECT_EQ(parser.input.position, 0u);
        EXPECT_TRUE(parser.memory.malloc_fn == &std::malloc);
        EXPECT_TRUE(parser.memory.realloc_fn == &std::realloc);
        EXPECT_TRUE(parser.memory.free_fn == &std::free);
        EXPECT_EQ(parser.message[0], '\0');

        EXPECT_EQ(json_get_error(&parser), nullptr);
        EXPECT_EQ(json_get_lineno(&parser), 1u);
        EXPECT_EQ(json_get_position(&parser), 0u);
        std::size_t length = 99;
        EXPECT_STREQ(json_get_string(&parser, &length), "");
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(library_text_of(&parser), "");
        EXPECT_EQ(json_get_number(&parser), 0.0);
        json_close(&parser);
    }
}

TEST(Open, StoresTheBufferInPlaceAndReadsNothing) {
    const char bytes[] = "[1]\0[2]";
    json_parser parser;
    json_open_buffer(&parser, bytes, sizeof bytes - 1);
    EXPECT_EQ(static_cast<const void *>(parser.input.source.buffer), bytes);
    EXPECT_EQ(parser.input.source.length, sizeof bytes - 1);
    json_close(&parser);

    json_open_string(&parser, bytes);
    EXPECT_EQ(static_cast<const void *>(parser.input.source.buffer), bytes);
    EXPECT_EQ(parser.input.source.length, 3u); // up to the NUL
    json_close(&parser);

    CountingSource counting("[1]");
    counting.open(&parser);
    EXPECT_EQ(counting.calls(), 0u);
    json_close(&parser);
}

TEST(Open, UndoesSettingsMadeBeforeIt) {
    reset_memory_log();
    json_parser parser;
    std::memset(&parser, 0, sizeof parser);
    const json_memory_funcs funcs = probe_funcs();
    json_set_streaming(&parser, false);
    json_set_allocator(&parser, &funcs);
    json_open_string(&parser, "\"text\" 2");
    EXPECT_EQ(read_value(&parser), "string done"); // streaming is on again
    json_close(&parser);
    EXPECT_EQ(memory_log().allocations, 0u);
    EXPECT_TRUE(memory_log().frees.empty());
}

TEST(Settings, StreamingTouchesOnlyItsOwnBit) {
    json_parser parser;
    json_open_string(&parser, "]");
    json_set_streaming(&parser, false);
    EXPECT_EQ(parser.flags, 0u);
    json_set_streaming(&parser, true);
    EXPECT_EQ(parser.flags, JSON_STATE_STREAMING);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    json_set_streaming(&parser, false);
    EXPECT_EQ(parser.flags, JSON_STATE_FAILED);
    json_set_streaming(&parser, true);
    EXPECT_EQ(parser.flags, JSON_STATE_FAILED | JSON_STATE_STREAMING);
    json_close(&parser);
}

TEST_F(Memory, SetAllocatorCopiesTheCallersRecord) {
    json_open_string(&parser, "[\"a\"]");
    json_memory_funcs funcs = probe_funcs();
    json_set_allocator(&parser, &funcs);
    funcs = json_memory_funcs{nullptr, nullptr, nullptr}; // need not outlive the call
    EXPECT_EQ(read_value(&parser), "array string array_end done");
    json_close(&parser);
    EXPECT_EQ(memory_log().allocations, 2u);
    EXPECT_TRUE(memory_log().live.empty());
}

// The token text after reading all of the input's tokens but the last few.
struct TextCase {
    const char *input;
    int tokens;       // json_next calls
    std::string text; // all text_length bytes
    double number;
};

TEST(Accessors, TextOfTheLastStringOrNumber) {
    using namespace std::string_literals;
    const TextCase cases[] = {
        {"\"ab\"", 1, "ab\0"s, 0.0},
        {"\"\"", 1, "\0"s, 0.0}, // the NUL is counted even when empty
        {"[12,true]", 3, "12\0"s, 12.0},
        {"[-0.5e1,{},[],null,false]", 8, "-0.5e1\0"s, -5.0},
        {"\"12abc\"", 1, "12abc\0"s, 12.0}, // converted as far as strtod goes
        {"[\"x\",7]", 2, "x\0"s, 0.0},
        {"[\"x\",7]", 3, "7\0"s, 7.0},
        {"\"a\\u0000b\"", 1, "a\0b\0"s, 0.0}, // a NUL from an escape is counted too
        {"[true,{}]", 4, ""s, 0.0},           // no string or number yet
    };
    for (const TextCase &c : cases) {
        for (const Source kind : all_sources) {
            SCOPED_TRACE(std::string(c.input) + " from " + source_name(kind));
            json_parser parser;
            OpenedSource source(&parser, kind, c.input);
            for (int i = 0; i < c.tokens; ++i) {
                json_next(&parser);
            }
            EXPECT_EQ(text_of(&parser), c.text);
            EXPECT_EQ(library_text_of(&parser), c.text);
            EXPECT_EQ(json_get_number(&parser), c.number);
            std::size_t length = 0;
            EXPECT_EQ(json_get_string(&parser, nullptr), json_get_string(&parser, &length));
            json_close(&parser);
        }
    }
}

TEST(Errors, FirstMessageStaysAndNothingIsRead) {
    CountingSource counting("[1}] 5");
    json_parser parser;
    counting.open(&parser);
    EXPECT_EQ(read_value(&parser), "array number error");
    EXPECT_EQ(error_of(&parser), "unexpected byte '}'");
    EXPECT_EQ(parser.flags, JSON_STATE_FAILED | JSON_STATE_STREAMING);
    const std::size_t calls = counting.calls();
    const std::size_t position = json_get_position(&parser);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    }
    EXPECT_EQ(counting.calls(), calls);
    EXPECT_EQ(json_get_position(&parser), position);
    EXPECT_EQ(error_of(&parser), "unexpected byte '}'");

    // Reset clears the error; the next one records its own message, read on
    // from just after the byte that failed.
    json_reset(&parser);
    EXPECT_EQ(json_get_error(&parser), nullptr);
    EXPECT_EQ(parser.message[0], '\0');
    EXPECT_EQ(read_value(&parser), "error");
    EXPECT_EQ(error_of(&parser), "unexpected byte ']' in value");
    json_reset(&parser);
    EXPECT_EQ(read_value(&parser), "number done");
    json_close(&parser);
}

TEST_F(Memory, ResetKeepsBlocksCountsAndSource) {
    open_probed("{\"key\":[1,[2]]}\n[\"a\",[[3]]]");
    json_set_streaming(&parser, true);
    EXPECT_EQ(read_value(&parser), "object string array number array number array_end "
                                   "array_end object_end done");
    const json_parser before = parser;
    const std::size_t allocations = memory_log().allocations;
    json_reset(&parser);
    EXPECT_EQ(parser.stack_top, no_frame);
    EXPECT_EQ(parser.value_count, 0u);
    EXPECT_EQ(parser.message[0], '\0');
    EXPECT_EQ(parser.flags, JSON_STATE_STREAMING);
    EXPECT_EQ(parser.stack, before.stack);
    EXPECT_EQ(parser.stack_capacity, before.stack_capacity);
    EXPECT_EQ(parser.text, before.text);
    EXPECT_EQ(parser.text_length, before.text_length);
    EXPECT_EQ(parser.text_capacity, before.text_capacity);
    EXPECT_EQ(parser.lineno, before.lineno);
    EXPECT_EQ(parser.input.position, before.input.position);
    EXPECT_EQ(parser.input.source.buffer, before.input.source.buffer);
    EXPECT_EQ(parser.pending, before.pending);
    EXPECT_TRUE(parser.memory.malloc_fn == before.memory.malloc_fn);

    // The next value of the same size reuses both blocks.
    EXPECT_EQ(read_value(&parser), "array string array array number array_end array_end "
                                   "array_end done");
    EXPECT_EQ(memory_log().allocations, allocations);
    EXPECT_EQ(json_get_lineno(&parser), 2u);
    EXPECT_EQ(json_get_position(&parser), 27u); // from the start of the input
    json_close(&parser);
}

TEST(Reset, KeepsStreamingOff) {
    json_parser parser;
    json_open_string(&parser, "1 2");
    json_set_streaming(&parser, false);
    EXPECT_EQ(read_value(&parser), "number error");
    json_reset(&parser);
    EXPECT_EQ(parser.flags, 0u);
    EXPECT_EQ(read_value(&parser), "number done"); // the 2 was left unread
    json_close(&parser);
}

// json_next tests the error state before the pending token, and json_reset
// leaves the pending token alone.
TEST(Reset, PeekedErrorComesOutOnceWithoutMessage) {
    json_parser parser;
    json_open_string(&parser, "x 7");
    EXPECT_EQ(json_peek(&parser), JSON_TOK_ERROR);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR); // failed: pending stays
    EXPECT_EQ(parser.pending, JSON_TOK_ERROR);
    json_reset(&parser);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_EQ(json_get_error(&parser), nullptr);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_get_number(&parser), 7.0);
    json_close(&parser);
}

TEST(Reset, PeekedDoneComesOutOnceMore) {
    json_parser parser;
    json_open_string(&parser, "1 2");
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_DONE);
    json_reset(&parser);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(read_value(&parser), "number done");
    EXPECT_EQ(json_get_number(&parser), 2.0);
    json_close(&parser);
}

TEST(BufferSource, EveryByteIsOrdinaryAndTheEndStays) {
    const unsigned char bytes[] = {0xFF, 0x00, 'x'};
    json_parser parser;
    json_open_buffer(&parser, bytes, sizeof bytes);
    json_input &in = parser.input;
    EXPECT_EQ(in.peek(&in), 255);
    EXPECT_EQ(in.position, 0u);
    EXPECT_EQ(in.get(&in), 255);
    EXPECT_EQ(in.position, 1u);
    EXPECT_EQ(in.get(&in), 0);
    EXPECT_EQ(in.get(&in), 'x');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in.peek(&in), -1);
        EXPECT_EQ(in.get(&in), -1);
        EXPECT_EQ(in.position, 3u);
    }
    json_close(&parser);

    json_open_buffer(&parser, bytes, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in.get(&in), -1);
        EXPECT_EQ(in.peek(&in), -1);
    }
    EXPECT_EQ(in.position, 0u);
    json_close(&parser);
}

TEST(BufferSource, StringSourceNeverReadsItsNul) {
    const char text[] = "[1]\0[2]";
    json_parser parser;
    json_open_string(&parser, text);
    EXPECT_EQ(read_value(&parser), "array number array_end done");
    EXPECT_EQ(json_get_position(&parser), 3u);
    EXPECT_EQ(parser.input.get(&parser.input), -1);
    EXPECT_EQ(json_get_position(&parser), 3u);
    json_close(&parser);
}

TEST_F(Memory, CloseFreesExactlyTheTwoBlocks) {
    open_probed("{\"a\":[1]}");
    EXPECT_EQ(read_value(&parser), "object string array number array_end object_end done");
    const MemoryLog &log = memory_log();
    ASSERT_EQ(log.malloc_calls, 1u); // the text, at the first string
    ASSERT_EQ(log.reallocs.size(), 1u);
    EXPECT_EQ(log.reallocs[0].first, nullptr); // the stack, from a null block
    EXPECT_EQ(log.reallocs[0].second, JSON_STACK_STEP * sizeof(json_frame));
    EXPECT_EQ(log.live.size(), 2u);
    const std::set<void *> blocks = {parser.stack, parser.text};
    json_close(&parser);
    EXPECT_EQ(std::set<void *>(log.frees.begin(), log.frees.end()), blocks);
    EXPECT_EQ(log.frees.size(), 2u);
    EXPECT_TRUE(log.live.empty());
}

TEST_F(Memory, CloseOfAnUnusedParserFreesNullTwice) {
    open_probed("true");
    EXPECT_EQ(read_value(&parser), "true done");
    json_close(&parser);
    EXPECT_EQ(memory_log().allocations, 0u);
    EXPECT_EQ(memory_log().frees, (std::vector<void *>{nullptr, nullptr}));
}

// A close leaves the record holding no blocks: a second close frees only
// null pointers, and an open after it reads anew and loses nothing.
TEST_F(Memory, SecondCloseIsHarmless) {
    open_probed("{\"a\":[1]}");
    EXPECT_EQ(read_value(&parser), "object string array number array_end object_end done");
    const std::vector<void *> blocks = {parser.stack, parser.text};
    json_close(&parser);
    json_close(&parser);
    EXPECT_EQ(memory_log().frees, (std::vector<void *>{blocks[0], blocks[1], nullptr, nullptr}));
    EXPECT_TRUE(memory_log().live.empty());

    open_probed("[\"again\"]");
    EXPECT_EQ(read_value(&parser), "array string array_end done");
    EXPECT_EQ(text_of(&parser), std::string("again", 6));
    json_close(&parser);
    json_close(&parser);
    EXPECT_TRUE(memory_log().live.empty());
    EXPECT_EQ(memory_log().frees.size(), 8u);
}

struct GrowthCase {
    std::string token;                // one top-level string or number
    std::size_t capacity;             // text_capacity afterwards
    std::vector<std::size_t> growths; // sizes asked of realloc_fn
};

// The buffer doubles when a byte, the final NUL included, finds it full.
TEST_F(Memory, TextBufferDoublesWhenFull) {
    const GrowthCase cases[] = {
        {'"' + std::string(1023, 'a') + '"', 1024, {}},
        {'"' + std::string(1024, 'b') + '"', 2048, {2048}},
        {'"' + std::string(2047, 'c') + '"', 2048, {2048}},
        {'"' + std::string(2048, 'd') + '"', 4096, {2048, 4096}},
        {'1' + std::string(1023, '0'), 2048, {2048}},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.token.size());
        reset_memory_log();
        open_probed(c.token);
        json_set_streaming(&parser, false);
        EXPECT_EQ(read_value(&parser), c.token[0] == '"' ? "string done" : "number done");
        EXPECT_EQ(parser.text_capacity, c.capacity);
        const std::string body =
            c.token[0] == '"' ? c.token.substr(1, c.token.size() - 2) : c.token;
        EXPECT_EQ(text_of(&parser), body + '\0');
        std::vector<std::size_t> growths;
        for (const auto &call : memory_log().reallocs) {
            growths.push_back(call.second);
        }
        EXPECT_EQ(growths, c.growths);
        EXPECT_EQ(memory_log().malloc_calls, 1u);
        json_close(&parser);
        EXPECT_TRUE(memory_log().live.empty());
    }
}

TEST_F(Memory, FailedTextGrowthKeepsTheOldBlock) {
    const std::string body(1024, 'a');
    open_probed('"' + body + '"');
    memory_log().fail_at = 2; // the growth for the final NUL
    EXPECT_EQ(read_value(&parser), "error");
    EXPECT_EQ(error_of(&parser), "out of memory");
    ASSERT_EQ(memory_log().live.count(parser.text), 1u);
    EXPECT_EQ(memory_log().live[parser.text], 1024u);
    EXPECT_EQ(parser.text_length, 1024u);
    EXPECT_EQ(parser.text_capacity, 1024u);
    EXPECT_EQ(std::string(parser.text, parser.text_length), body);
    json_close(&parser);
    EXPECT_TRUE(memory_log().live.empty());
}

TEST_F(Memory, FailedFirstTextIsTriedAgain) {
    open_probed("7 8");
    memory_log().fail_at = 1;
    EXPECT_EQ(read_value(&parser), "error");
    EXPECT_EQ(error_of(&parser), "out of memory");
    EXPECT_EQ(parser.text, nullptr);
    EXPECT_EQ(parser.text_capacity, 0u); // no bytes allocated for text
    EXPECT_EQ(text_of(&parser), "");
    EXPECT_EQ(json_get_number(&parser), 0.0);
    json_reset(&parser);
    EXPECT_EQ(read_value(&parser), "number done");
    EXPECT_EQ(json_get_number(&parser), 8.0);
    EXPECT_EQ(memory_log().malloc_calls, 2u);
    json_close(&parser);
    EXPECT_TRUE(memory_log().live.empty());
}

// Fails each allocation of a parse in turn, from every source: each failure
// is "out of memory", sticks, leaves only the parser's own blocks, and
// json_close frees them.
TEST_F(Memory, EveryAllocationFailureIsOutOfMemory) {
    const std::string input =
        "{\"k\":[[[[[[1,\"" + std::string(3000, 'x') + "\"]]]]]],\"n\":-12.5e3}";
    const std::string tokens = "object string array array array array array array number "
                               "string array_end array_end array_end array_end array_end "
                               "array_end string number object_end done";
    for (const Source kind : all_sources) {
        SCOPED_TRACE(source_name(kind));
        reset_memory_log();
        {
            OpenedSource source(&parser, kind, input);
            const json_memory_funcs funcs = probe_funcs();
            json_set_allocator(&parser, &funcs);
            EXPECT_EQ(read_value(&parser), tokens);
            EXPECT_EQ(memory_log().live.size(), 2u);
            json_close(&parser);
        }
        const std::size_t allocations = memory_log().allocations;
        EXPECT_EQ(allocations, 5u); // stack 4 and 8 frames; text 1024, 2048 and 4096 bytes
        for (std::size_t failing = 1; failing <= allocations; ++failing) {
            SCOPED_TRACE(failing);
            reset_memory_log();
            memory_log().fail_at = failing;
            OpenedSource source(&parser, kind, input);
            const json_memory_funcs funcs = probe_funcs();
            json_set_allocator(&parser, &funcs);
            const std::string read = read_value(&parser);
            EXPECT_EQ(read.substr(read.size() - 5), "error");
            EXPECT_EQ(error_of(&parser), "out of memory");
            EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
            EXPECT_EQ(error_of(&parser), "out of memory");
            for (const auto &block : memory_log().live) {
                EXPECT_TRUE(block.first == parser.stack || block.first == parser.text);
            }
            json_get_depth(&parser); // reads the stack; the sanitizer checks it
            json_close(&parser);
            EXPECT_TRUE(memory_log().live.empty());
        }
    }
}

struct FailedTextCase {
    std::string input;
    std::size_t text_length;
    double number;
};

// After a string or number fails, the text need not end in a NUL, and the
// bytes past text_length are left over from earlier tokens or were never
// written. The probe hands out blocks of exactly the size asked, filled with
// the digit 7: a conversion that read past text_length would take in those
// digits, or read past the block.
TEST_F(Memory, NumberOfAFailedTokenStopsAtTextLength) {
    const FailedTextCase cases[] = {
        {"\"12", 2, 12.0},    // the rest of the block is 7s
        {"[123,\"4", 1, 4.0}, // the 23 of the number follows
        {"\"1e", 2, 1.0},     // 1e777... if the 7s were read
        {"\"", 0, 0.0},       // nothing read after the reset
        {"-", 1, 0.0},        // a number that ended at its sign
        {"[2.5e+", 5, 2.5},
        {"\"1." + std::string(1022, '0'), 1024, 1.0},     // fills the block
        {"1." + std::string(1021, '0') + "e", 1024, 1.0}, // fills the block
        {'"' + std::string(1499, ' ') + "1e", 1501, 1.0}, // in the grown block
    };
    for (const FailedTextCase &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 16));
        reset_memory_log();
        open_probed(c.input);
        const std::string read = read_value(&parser);
        ASSERT_EQ(read.substr(read.size() - 5), "error");
        ASSERT_NE(parser.text, nullptr);
        EXPECT_EQ(parser.text_length, c.text_length);
        EXPECT_EQ(std::memchr(parser.text, '\0', parser.text_length), nullptr);
        EXPECT_EQ(json_get_number(&parser), c.number);
        json_close(&parser);
    }
}

} // namespace
