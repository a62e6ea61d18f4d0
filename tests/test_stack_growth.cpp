// The frame stack: 4 frames at the first container, then doubling, so that
// deep nesting costs linear work even with an allocator that copies on
// every growth; and what a failed growth leaves behind.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "memory_probe.hpp"
#include "trace.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tarnel_test;

class Stack : public ::testing::Test {
protected:
    void SetUp() override { reset_memory_log(); }
    void TearDown() override { EXPECT_TRUE(memory_log().live.empty()); }

    void open_probed(Source kind, const std::string &text) {
        source_.reset(new OpenedSource(&parser, kind, text));
        const json_memory_funcs funcs = probe_funcs();
        json_set_allocator(&parser, &funcs);
    }

    json_parser parser;

private:
    std::unique_ptr<OpenedSource> source_;
};

TEST_F(Stack, FirstFourFramesThenDoubling) {
    const std::size_t depth = 70;
    for (const Source kind : all_sources) {
        SCOPED_TRACE(source_name(kind));
        reset_memory_log();
        open_probed(kind, std::string(depth, '[') + std::string(depth, ']') + "[[[[[]]]]]");
        std::vector<std::size_t> capacities;
        for (std::size_t open = 1; open <= depth; ++open) {
            ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY);
            capacities.push_back(parser.stack_capacity);
        }
        // Growths fall on the 1st, 5th, 9th, 17th, 33rd and 65th container.
        for (std::size_t open = 1; open <= depth; ++open) {
            std::size_t expected = JSON_STACK_STEP;
            while (expected < open) {
                expected *= 2;
            }
            EXPECT_EQ(capacities[open - 1], expected) << open;
        }
        const std::vector<std::pair<void *, std::size_t>> &reallocs = memory_log().reallocs;
        ASSERT_EQ(reallocs.size(), 6u);
        EXPECT_EQ(reallocs[0].first, nullptr);
        for (std::size_t i = 0; i < reallocs.size(); ++i) {
            EXPECT_EQ(reallocs[i].second, (std::size_t{4} << i) * sizeof(json_frame));
        }
        for (std::size_t open = 1; open <= depth; ++open) {
            ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY_END);
        }
        EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);

        // The stack never shrinks and the next value reuses it.
        json_reset(&parser);
        const std::size_t allocations = memory_log().allocations;
        for (int i = 0; i < 10; ++i) {
            json_next(&parser);
        }
        EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
        EXPECT_EQ(memory_log().allocations, allocations);
        EXPECT_EQ(parser.stack_capacity, 128u);
        json_close(&parser);
    }
}

// Each frame keeps its kind and count through the copies of the growths.
TEST_F(Stack, FramesSurviveTheGrowths) {
    std::string input;
    std::string closing;
    const int pairs = 40;
    for (int i = 0; i < pairs; ++i) {
        input += "[0,1,{\"a\":true,\"b\":";
        closing = "}]" + closing;
    }
    input += "null" + closing;
    open_probed(Source::buffer, input);
    std::vector<std::size_t> counts;
    json_token token = JSON_TOK_ERROR;
    std::size_t ends = 0;
    do {
        token = json_next(&parser);
        ends += token == JSON_TOK_ARRAY_END || token == JSON_TOK_OBJECT_END;
        if (token == JSON_TOK_ARRAY_END || token == JSON_TOK_OBJECT_END) {
            std::size_t count = 0;
            const json_token context = json_get_context(&parser, &count);
            counts.push_back(context == JSON_TOK_DONE ? 0 : count);
        }
    } while (token != JSON_TOK_DONE && token != JSON_TOK_ERROR);
    EXPECT_EQ(token, JSON_TOK_DONE);
    EXPECT_EQ(ends, 2u * pairs);
    // Closing an object returns to an array of 3 elements; closing an array
    // returns to an object holding 2 names and 2 colons.
    for (std::size_t i = 0; i + 1 < counts.size(); ++i) {
        EXPECT_EQ(counts[i], i % 2 == 0 ? 3u : 4u) << i;
    }
    EXPECT_GE(parser.stack_capacity, 2u * pairs);
    json_close(&parser);
}

// Frames copied by all growths up to one depth, with an allocator that
// always moves the block.
std::size_t frames_copied(std::size_t depth) {
    reset_memory_log();
    const std::string input(depth, '[');
    json_parser parser;
    json_open_buffer(&parser, input.data(), input.size());
    const json_memory_funcs funcs = probe_funcs();
    json_set_allocator(&parser, &funcs);
    for (std::size_t i = 0; i < depth; ++i) {
        if (json_next(&parser) != JSON_TOK_ARRAY) {
            break;
        }
    }
    const std::size_t frames = memory_log().bytes_copied / sizeof(json_frame);
    EXPECT_EQ(json_get_depth(&parser), depth);
    json_close(&parser);
    return frames;
}

// Growing by a fixed step would copy about depth squared over 8 frames, so
// doubling the depth would quadruple the copying; doubling keeps it linear.
TEST_F(Stack, CopyingGrowsLinearlyWithDepth) {
    const std::size_t depth = 12000;
    const std::size_t copied = frames_copied(depth);
    const std::size_t copied_twice_as_deep = frames_copied(2 * depth);
    EXPECT_LE(copied, 2 * depth);
    EXPECT_LE(copied_twice_as_deep, 4 * depth);
    EXPECT_GE(copied_twice_as_deep, copied + copied / 2);
    EXPECT_LE(copied_twice_as_deep, 3 * copied);
}

TEST_F(Stack, DeepNestingIsAccepted) {
    const std::size_t depth = 200000;
    const std::string input = std::string(depth, '[') + std::string(depth, ']');
    json_parser parser;
    json_open_buffer(&parser, input.data(), input.size());
    json_set_streaming(&parser, false);
    std::size_t tokens = 0;
    json_token token = JSON_TOK_ERROR;
    do {
        token = json_next(&parser);
        ++tokens;
    } while (token != JSON_TOK_DONE && token != JSON_TOK_ERROR);
    EXPECT_EQ(token, JSON_TOK_DONE);
    EXPECT_EQ(tokens, 2 * depth + 1);
    json_close(&parser);
}

// A failed growth: "out of memory", the stack as it was, nothing read past
// the frames allocated, and after json_reset the growth is tried again.
TEST_F(Stack, EveryFailedGrowthIsOutOfMemory) {
    const std::size_t growth_depths[] = {1, 5, 9, 17, 33};
    for (const Source kind : all_sources) {
        for (std::size_t growth = 1; growth <= 5; ++growth) {
            SCOPED_TRACE(std::string(source_name(kind)) + " growth " + std::to_string(growth));
            reset_memory_log();
            memory_log().fail_at = growth;
            open_probed(kind, std::string(40, '[') + "{}");
            const std::size_t opened = growth_depths[growth - 1] - 1;
            for (std::size_t i = 0; i < opened; ++i) {
                ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY);
            }
            json_frame *const stack = parser.stack;
            const std::size_t capacity = parser.stack_capacity;
            EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
            EXPECT_STREQ(json_get_error(&parser), "out of memory");
            EXPECT_EQ(parser.stack, stack);
            EXPECT_EQ(parser.stack_capacity, capacity);
            EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
            // The queries read the innermost frame: the sanitizer checks that
            // it lies within the block, or that none is read through null.
            std::size_t count = 0;
            json_get_context(&parser, &count);
            EXPECT_LE(json_get_depth(&parser), capacity);
            if (stack != nullptr) {
                EXPECT_EQ(memory_log().live.count(stack), 1u);
            }

            json_reset(&parser);
            EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
            EXPECT_EQ(json_get_depth(&parser), 1u);
            json_close(&parser);
            EXPECT_TRUE(memory_log().live.empty());
        }
    }
}

} // namespace
