// Depth and context of the container stack, and skipping whole values: what
// each skip consumes, by its first token, and where it leaves the parser.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "trace.hpp"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tarnel_test::all_sources;
using tarnel_test::OpenedSource;
using tarnel_test::Source;
using tarnel_test::source_name;
using tarnel_test::token_name;

// The count variable's value before a query; a query that finds no open
// container must leave it alone.
constexpr std::size_t untouched = 99;

// Kind, depth, context and count, as "object d1 object:0".
std::string observe(const json_parser *parser, const char *what) {
    std::size_t count = untouched;
    const json_token context = json_get_context(parser, &count);
    EXPECT_EQ(json_get_context(parser, nullptr), context) << "a null count changes the kind";
    return std::string(what) + " d" + std::to_string(json_get_depth(parser)) + " " +
           token_name(context) + ":" + std::to_string(count);
}

struct ContextCase {
    const char *input;
    std::vector<std::string> observed; // before the first token, then after each
};

const ContextCase context_cases[] = {
    {R"({"a":[1,2]})",
     {"start d0 done:99", "object d1 object:0", "string d1 object:1", "array d2 array:0",
      "number d2 array:1", "number d2 array:2", "array_end d1 object:2", "object_end d0 done:99",
      "done d0 done:99"}},
    // Names odd, colons even; a child's end leaves the parent's count.
    {R"({"a":1,"b":{"c":[]},"d":[{}]})",
     {"start d0 done:99", "object d1 object:0", "string d1 object:1", "number d1 object:2",
      "string d1 object:3", "object d2 object:0", "string d2 object:1", "array d3 array:0",
      "array_end d2 object:2", "object_end d1 object:4", "string d1 object:5", "array d2 array:0",
      "object d3 object:0", "object_end d2 array:1", "array_end d1 object:6",
      "object_end d0 done:99", "done d0 done:99"}},
    // A failure leaves the stack as it stood, and the queries report it.
    {R"([{"a":}])",
     {"start d0 done:99", "array d1 array:0", "object d2 object:0", "string d2 object:1",
      "error d2 object:2", "error d2 object:2"}},
    // Top-level scalars open nothing.
    {"7", {"start d0 done:99", "number d0 done:99", "done d0 done:99"}},
};

TEST(Navigation, ContextAndCountTokenByToken) {
    for (const ContextCase &test : context_cases) {
        for (Source kind : all_sources) {
            json_parser parser;
            OpenedSource source(&parser, kind, test.input);
            std::vector<std::string> observed{observe(&parser, "start")};
            while (observed.size() < test.observed.size()) {
                observed.push_back(observe(&parser, token_name(json_next(&parser))));
            }
            EXPECT_EQ(observed, test.observed) << test.input << " from " << source_name(kind);
            json_close(&parser);
        }
    }
}

TEST(Navigation, PeekedContainerIsAlreadyCounted) {
    json_parser parser;
    json_open_string(&parser, "[[]]");
    ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    ASSERT_EQ(json_peek(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(observe(&parser, "peeked"), "peeked d2 array:0");
    ASSERT_EQ(json_peek(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_get_depth(&parser), 2u) << "a second peek opened another array";
    json_close(&parser);
}

// One case: the json_next calls before the skip, the skip, then one more
// json_next to show where the skip left the parser.
struct SkipCase {
    const char *input;
    int prelude;          // json_next calls before the skip
    json_token kind;      // for json_skip_until; 0 for json_skip
    json_token result;    // of the skip
    const char *message;  // the error after the skip, or null when none
    std::size_t depth;    // after the skip
    std::size_t position; // after the skip
    json_token following; // the next json_next after the skip
};

constexpr json_token skip = static_cast<json_token>(0);

void run_skip_case(const SkipCase &test, Source kind) {
    json_parser parser;
    OpenedSource source(&parser, kind, test.input);
    const std::string label = std::string(test.input) + " after " + std::to_string(test.prelude) +
                              " tokens from " + source_name(kind);
    for (int i = 0; i < test.prelude; ++i) {
        json_next(&parser);
    }
    const json_token result =
        test.kind == skip ? json_skip(&parser) : json_skip_until(&parser, test.kind);
    EXPECT_STREQ(token_name(result), token_name(test.result)) << label;
    const char *message = json_get_error(&parser);
    EXPECT_STREQ(message != nullptr ? message : "(none)",
                 test.message != nullptr ? test.message : "(none)")
        << label;
    EXPECT_EQ(json_get_depth(&parser), test.depth) << label;
    EXPECT_EQ(json_get_position(&parser), test.position) << label;
    EXPECT_STREQ(token_name(json_next(&parser)), token_name(test.following)) << label;
    json_close(&parser);
}

// json_skip from every kind of first token. Streaming is on.
const SkipCase skip_cases[] = {
    // Scalars: that token only.
    {R"("s")", 0, skip, JSON_TOK_STRING, nullptr, 0, 3, JSON_TOK_DONE},
    {"-12.5e1", 0, skip, JSON_TOK_NUMBER, nullptr, 0, 7, JSON_TOK_DONE},
    {"[true,false,null]", 1, skip, JSON_TOK_TRUE, nullptr, 1, 5, JSON_TOK_FALSE},
    {"[true,false,null]", 2, skip, JSON_TOK_FALSE, nullptr, 1, 11, JSON_TOK_NULL},
    {"[true,false,null]", 3, skip, JSON_TOK_NULL, nullptr, 1, 16, JSON_TOK_ARRAY_END},
    // A member name: the name only, not the member's value.
    {R"({"a":{"b":1},"c":2})", 1, skip, JSON_TOK_STRING, nullptr, 1, 4, JSON_TOK_OBJECT},
    // A container: all of it, its own end included.
    {R"({"a":{"b":1},"c":2})", 2, skip, JSON_TOK_OBJECT, nullptr, 1, 12, JSON_TOK_STRING},
    {R"([1,[2,3],{"a":4}])", 0, skip, JSON_TOK_ARRAY, nullptr, 0, 17, JSON_TOK_DONE},
    {"[[[]],[]] 5", 0, skip, JSON_TOK_ARRAY, nullptr, 0, 9, JSON_TOK_DONE},
    // An end token: it closes the enclosing container, and nothing more.
    {"[1]", 2, skip, JSON_TOK_ARRAY_END, nullptr, 0, 3, JSON_TOK_DONE},
    {R"({"a":[]})", 3, skip, JSON_TOK_ARRAY_END, nullptr, 1, 7, JSON_TOK_OBJECT_END},
    {"{}", 1, skip, JSON_TOK_OBJECT_END, nullptr, 0, 2, JSON_TOK_DONE},
    // An error as the first token, inside the skipped value, at its end.
    {"]", 0, skip, JSON_TOK_ERROR, "unexpected byte ']' in value", 0, 1, JSON_TOK_ERROR},
    {"[1,[2,}]", 0, skip, JSON_TOK_ERROR, "unexpected byte '}' in value", 2, 7, JSON_TOK_ERROR},
    {"[1,", 2, skip, JSON_TOK_ERROR, "unexpected end of text", 1, 3, JSON_TOK_ERROR},
    // Already failed: nothing more is read.
    {"[x1]", 2, skip, JSON_TOK_ERROR, "unexpected byte 'x' in value", 1, 2, JSON_TOK_ERROR},
    // Done: after a complete value, and on empty input.
    {"1 2", 1, skip, JSON_TOK_DONE, nullptr, 0, 1, JSON_TOK_DONE},
    {"", 0, skip, JSON_TOK_DONE, nullptr, 0, 0, JSON_TOK_DONE},
};

TEST(Navigation, SkipFromEveryKindOfFirstToken) {
    for (const SkipCase &test : skip_cases) {
        for (Source kind : all_sources) {
            run_skip_case(test, kind);
        }
    }
}

// The match is judged on the first token of each skipped value, once the
// whole value has been passed over.
const SkipCase skip_until_cases[] = {
    // Containers: returns after the whole container.
    {R"([1,{"x":[2]},3])", 1, JSON_TOK_OBJECT, JSON_TOK_OBJECT, nullptr, 1, 12, JSON_TOK_NUMBER},
    {R"([1,{"x":[2]},3])", 0, JSON_TOK_ARRAY, JSON_TOK_ARRAY, nullptr, 0, 15, JSON_TOK_DONE},
    // The inner [2] is consumed inside the object's skip and never matches.
    {R"([1,{"x":[2]},3])", 1, JSON_TOK_ARRAY, JSON_TOK_DONE, nullptr, 0, 15, JSON_TOK_DONE},
    // End kinds: the rest of the enclosing container.
    {R"([1,{"x":[2]},3])", 1, JSON_TOK_ARRAY_END, JSON_TOK_ARRAY_END, nullptr, 0, 15,
     JSON_TOK_DONE},
    {R"({"a":[1,2],"b":3})", 3, JSON_TOK_OBJECT_END, JSON_TOK_OBJECT_END, nullptr, 0, 17,
     JSON_TOK_DONE},
    // An inner container's end token is consumed inside that container's skip.
    {R"({"a":[1,2],"b":3})", 1, JSON_TOK_ARRAY_END, JSON_TOK_DONE, nullptr, 0, 17, JSON_TOK_DONE},
    // Scalars: the first that begins a skipped value.
    {R"({"a":1,"b":true,"c":2})", 1, JSON_TOK_TRUE, JSON_TOK_TRUE, nullptr, 1, 15, JSON_TOK_STRING},
    {"[true,[1],2]", 1, JSON_TOK_NUMBER, JSON_TOK_NUMBER, nullptr, 1, 11, JSON_TOK_ARRAY_END},
    {R"([null,false,"s",1])", 1, JSON_TOK_NUMBER, JSON_TOK_NUMBER, nullptr, 1, 17,
     JSON_TOK_ARRAY_END},
    // Member names are strings: between members it stops at the next name.
    {R"({"a":1,"b":2})", 3, JSON_TOK_STRING, JSON_TOK_STRING, nullptr, 1, 10, JSON_TOK_NUMBER},
    // A kind that never comes: to the end of the value, and no further.
    {R"([1,"a",true])", 0, JSON_TOK_NULL, JSON_TOK_DONE, nullptr, 0, 12, JSON_TOK_DONE},
    {R"([1,"a",true])", 1, JSON_TOK_NULL, JSON_TOK_DONE, nullptr, 0, 12, JSON_TOK_DONE},
    {"[1] null", 0, JSON_TOK_NULL, JSON_TOK_DONE, nullptr, 0, 3, JSON_TOK_DONE},
    {"[1,2", 0, JSON_TOK_NULL, JSON_TOK_ERROR, "unexpected end of text", 1, 4, JSON_TOK_ERROR},
    // Asking for the kinds that end every skip.
    {"[1]", 1, JSON_TOK_DONE, JSON_TOK_DONE, nullptr, 0, 3, JSON_TOK_DONE},
    {"[1,}", 0, JSON_TOK_ERROR, JSON_TOK_ERROR, "unexpected byte '}' in value", 1, 4,
     JSON_TOK_ERROR},
};

TEST(Navigation, SkipUntilByKind) {
    for (const SkipCase &test : skip_until_cases) {
        for (Source kind : all_sources) {
            run_skip_case(test, kind);
        }
    }
}

// A token stored by json_peek is the first token of the next skip.
struct PeekedSkipCase {
    const char *input;
    json_token peeked; // after one json_next
    json_token kind;   // for json_skip_until; 0 for json_skip
    json_token result;
    std::size_t depth;    // after the skip
    json_token following; // the next json_next
};

const PeekedSkipCase peeked_skip_cases[] = {
    {"[[1],2]", JSON_TOK_ARRAY, skip, JSON_TOK_ARRAY, 1, JSON_TOK_NUMBER},
    {"[1,[2]]", JSON_TOK_NUMBER, skip, JSON_TOK_NUMBER, 1, JSON_TOK_ARRAY},
    {"[]", JSON_TOK_ARRAY_END, skip, JSON_TOK_ARRAY_END, 0, JSON_TOK_DONE},
    {"1", JSON_TOK_DONE, skip, JSON_TOK_DONE, 0, JSON_TOK_DONE},
    {"[x]", JSON_TOK_ERROR, skip, JSON_TOK_ERROR, 1, JSON_TOK_ERROR},
    {R"([{"a":1},3])", JSON_TOK_OBJECT, JSON_TOK_OBJECT, JSON_TOK_OBJECT, 1, JSON_TOK_NUMBER},
    {"[[1],[2],null]", JSON_TOK_ARRAY, JSON_TOK_NULL, JSON_TOK_NULL, 1, JSON_TOK_ARRAY_END},
};

TEST(Navigation, PeekedTokenBeginsTheSkip) {
    for (const PeekedSkipCase &test : peeked_skip_cases) {
        json_parser parser;
        json_open_string(&parser, test.input);
        json_next(&parser);
        ASSERT_STREQ(token_name(json_peek(&parser)), token_name(test.peeked)) << test.input;
        const json_token result =
            test.kind == skip ? json_skip(&parser) : json_skip_until(&parser, test.kind);
        EXPECT_STREQ(token_name(result), token_name(test.result)) << test.input;
        EXPECT_EQ(json_get_depth(&parser), test.depth) << test.input;
        EXPECT_STREQ(token_name(json_next(&parser)), token_name(test.following)) << test.input;
        json_close(&parser);
    }
}

// The skip keeps its nesting in counters, not on the call stack: a value
// nested a hundred thousand levels deep, arrays and objects mixed.
TEST(Navigation, SkipPassesOverDeepNesting) {
    constexpr std::size_t levels = 100000;
    std::string input;
    for (std::size_t i = 0; i < levels; ++i) {
        input += i % 2 == 0 ? "[" : R"({"k":)";
    }
    input += "0";
    for (std::size_t i = levels; i-- > 0;) {
        input += i % 2 == 0 ? "]" : "}";
    }
    input += "[]";
    json_parser parser;
    json_open_buffer(&parser, input.data(), input.size());
    EXPECT_EQ(json_skip(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_get_position(&parser), input.size() - 2);
    EXPECT_EQ(json_get_depth(&parser), 0u);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_reset(&parser);
    EXPECT_EQ(json_skip_until(&parser, JSON_TOK_ARRAY), JSON_TOK_ARRAY);
    EXPECT_EQ(json_get_position(&parser), input.size());
    json_close(&parser);
}

void *refuse_growth(void *block, std::size_t size) {
    return block == nullptr ? std::realloc(nullptr, size) : nullptr;
}

void *refuse_every_block(void *, std::size_t) { return nullptr; }

// After the frame stack failed to grow, the queries stay within the frames
// that exist, and a skip reports the failure.
TEST(Navigation, QueriesAfterTheStackFailedToGrow) {
    struct Case {
        const char *input;
        void *(*realloc_fn)(void *, std::size_t);
        int tokens; // json_next calls up to and including the failure
    };
    const Case cases[] = {
        {"[1]", refuse_every_block, 1},
        {"[[[[[1]]]]]", refuse_growth, 5},
        {"[{\"a\":[{\"b\":[]}]}]", refuse_growth, 7},
    };
    for (const Case &test : cases) {
        json_parser parser;
        json_open_string(&parser, test.input);
        const json_memory_funcs memory = {std::malloc, test.realloc_fn, std::free};
        json_set_allocator(&parser, &memory);
        json_token last = JSON_TOK_DONE;
        for (int i = 0; i < test.tokens; ++i) {
            last = json_next(&parser);
        }
        ASSERT_EQ(last, JSON_TOK_ERROR) << test.input;
        ASSERT_STREQ(json_get_error(&parser), "out of memory") << test.input;
        const std::size_t depth = json_get_depth(&parser);
        EXPECT_LE(depth, parser.stack_capacity) << test.input;
        std::size_t count = untouched;
        const json_token context = json_get_context(&parser, &count);
        if (depth == 0) {
            EXPECT_EQ(context, JSON_TOK_DONE) << test.input;
        } else {
            EXPECT_TRUE(context == JSON_TOK_ARRAY || context == JSON_TOK_OBJECT) << test.input;
            EXPECT_LE(count, 2u) << test.input;
        }
        EXPECT_EQ(json_skip(&parser), JSON_TOK_ERROR) << test.input;
        EXPECT_EQ(json_skip_until(&parser, JSON_TOK_NUMBER), JSON_TOK_ERROR) << test.input;
        json_reset(&parser);
        EXPECT_EQ(json_get_depth(&parser), 0u) << test.input;
        EXPECT_EQ(json_get_context(&parser, &count), JSON_TOK_DONE) << test.input;
        json_close(&parser);
    }
}

} // namespace
