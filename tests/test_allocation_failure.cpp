// Every allocation that a parse makes is failed in turn, for every
// conformance file, every saved fuzz finding and every benchmark document:
// the parse ends in "out of memory" just there, the tokens before it are the
// unfailed parse's, the parser never holds more than its two blocks,
// json_close frees them, and after json_reset with working memory
// functions the parser reads the rest as a new parser would.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "fuzz_checks.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tarnel_test::read_file;
using tarnel_test::Source;
using tarnel_test::sweep_allocation_failures;
using tarnel_test::SweepResult;

using Input = tarnel_test::DataFile;

// The files of a directory under tests/data.
std::vector<Input> data_files(const std::string &directory, bool json_only) {
    return tarnel_test::read_directory(std::string(TARNEL_TEST_DATA) + "/" + directory, json_only);
}

struct Totals {
    std::size_t inputs = 0;
    std::size_t runs = 0;
};

// Sweeps every input from each source kind, with streaming on and off;
// returns how many failing runs were checked.
Totals sweep(const std::vector<Input> &inputs, std::initializer_list<Source> kinds,
             std::initializer_list<bool> modes) {
    Totals totals;
    for (const Input &input : inputs) {
        ++totals.inputs;
        for (Source kind : kinds) {
            if (!tarnel_test::can_carry(kind, input.bytes)) {
                continue;
            }
            for (bool streaming : modes) {
                const SweepResult result = sweep_allocation_failures(input.bytes, kind, streaming);
                EXPECT_EQ(result.fault, "") << input.name;
                totals.runs += result.allocations;
            }
        }
    }
    return totals;
}

TEST(AllocationFailure, EveryAllocationOfEveryConformanceFileAndFindingFails) {
    std::vector<Input> inputs = data_files("conformance", true);
    const std::vector<Input> findings = data_files("regressions", false);
    inputs.insert(inputs.end(), findings.begin(), findings.end());
    ASSERT_GT(inputs.size(), 300u);
    // A string source is read as a buffer is, so the four other kinds
    // cover every reader.
    const Totals totals = sweep(
        inputs, {Source::buffer, Source::stream, Source::callback, Source::reader}, {true, false});
    // Every file that reads a string or opens a container allocates, so a
    // sweep that fails nothing is broken.
    EXPECT_GT(totals.runs, 2 * totals.inputs);
    std::printf("%zu failing runs over %zu inputs\n", totals.runs, totals.inputs);
}

TEST(AllocationFailure, EveryAllocationOfEveryBenchmarkDocumentFails) {
    std::vector<Input> inputs;
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        inputs.push_back({name, read_file(std::string(TARNEL_BENCH_DATA) + "/" + name)});
    }
    // The buffer reader and the one through the record's callbacks: the
    // documents are large, and the other kinds take the same lexers.
    const Totals totals = sweep(inputs, {Source::buffer, Source::callback}, {false});
    EXPECT_GE(totals.runs, 2 * 2 * inputs.size()); // the stack and the text, at least
    std::printf("%zu failing runs over %zu documents\n", totals.runs, totals.inputs);
}

// No conformance file has a string beyond the first 1024 bytes of text:
// here the text grows three times inside one string, under 40 open arrays.
TEST(AllocationFailure, FailuresFallWhereTheStackAndTheTextGrow) {
    const std::string deep =
        std::string(40, '[') + "\"" + std::string(5000, 'x') + "\"" + std::string(40, ']');
    const SweepResult result = sweep_allocation_failures(deep, Source::buffer, false);
    EXPECT_EQ(result.fault, "");
    // Stack: 4, 8, 16, 32, 64 frames at most; text: 1024 to 8192 bytes.
    EXPECT_GE(result.allocations, 6u);
}

// Batches allocate where their kept texts grow the token text as well:
// every such allocation fails in turn, for the same inputs.
TEST(AllocationFailure, EveryAllocationOfBatchedParsesFails) {
    std::vector<Input> inputs = data_files("conformance", true);
    const std::vector<Input> findings = data_files("regressions", false);
    inputs.insert(inputs.end(), findings.begin(), findings.end());
    std::string kept = "[";
    for (int i = 0; i < 60; ++i) {
        kept += (i == 0 ? "\"" : ",\"") + std::string(100 + i, 'k') + "\\n\"";
    }
    inputs.push_back({"escaped strings that fill the text in one batch", kept + "]"});
    inputs.push_back(
        {"a string that grows the text three times",
         std::string(40, '[') + "\"" + std::string(5000, 'x') + "\"" + std::string(40, ']')});
    std::size_t runs = 0;
    for (const Input &input : inputs) {
        for (Source kind : {Source::buffer, Source::stream, Source::callback}) {
            for (bool streaming : {true, false}) {
                for (std::size_t capacity : {std::size_t(3), std::size_t(64)}) {
                    const SweepResult result = tarnel_test::sweep_batch_allocation_failures(
                        input.bytes, kind, streaming, capacity);
                    EXPECT_EQ(result.fault, "") << input.name;
                    runs += result.allocations;
                }
            }
        }
    }
    EXPECT_GT(runs, 2 * inputs.size());
    std::printf("%zu failing batched runs over %zu inputs\n", runs, inputs.size());
}

} // namespace
