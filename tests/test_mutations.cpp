// Broken input of every small kind: every prefix of every accepted
// conformance file, and every conformance file of up to 256 bytes with each byte
// replaced (by values that break strings, escapes, containers and UTF-8,
// and one drawn at random) or deleted. Each read, from a buffer, a stream
// and a callback, with streaming on and off, must end in JSON_TOK_DONE or in
// JSON_TOK_ERROR with a message, within a bound on the tokens. The inputs
// that fuzzing found faults with must pass the fuzz targets' checks.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "fuzz_checks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnel_test::is_token;
using tarnel_test::OpenedSource;
using tarnel_test::printable;
using tarnel_test::Source;
using tarnel_test::source_name;
using tarnel_test::token_text;

using Input = tarnel_test::DataFile;

// The files of a directory under tests/data.
std::vector<Input> data_files(const std::string &directory, bool json_only) {
    return tarnel_test::read_directory(std::string(TARNEL_TEST_DATA) + "/" + directory, json_only);
}

struct Ending {
    std::string fault;
    std::vector<json_token> kinds;
};

// Reads to the end: with streaming off the one value, with streaming on
// every value, json_reset after each JSON_TOK_DONE and JSON_TOK_ERROR.
Ending read_to_end(Source kind, const std::string &bytes, bool streaming) {
    Ending ending;
    json_parser parser;
    OpenedSource source(&parser, kind, bytes);
    json_set_streaming(&parser, streaming);
    // Every token but the JSON_TOK_DONE or JSON_TOK_ERROR that ends a value
    // consumes a byte, and after json_reset the next token consumes one.
    const std::size_t bound = 3 * bytes.size() + 8;
    for (;;) {
        if (ending.kinds.size() == bound) {
            ending.fault = "no end after " + std::to_string(bound) + " tokens";
            break;
        }
        const json_token token = json_next(&parser);
        ending.kinds.push_back(token);
        if (!is_token(token)) {
            ending.fault = "json_next returned " + token_text(token);
            break;
        }
        if (token == JSON_TOK_ERROR) {
            const char *message = json_get_error(&parser);
            if (message == nullptr || message[0] == '\0') {
                ending.fault = "an error without a message";
                break;
            }
        }
        if (token == JSON_TOK_DONE || token == JSON_TOK_ERROR) {
            if (!streaming || json_source_peek(&parser) == -1) {
                break;
            }
            json_reset(&parser);
        }
    }
    json_close(&parser);
    return ending;
}

constexpr Source read_kinds[] = {Source::buffer, Source::stream, Source::callback};

// At most this many faults are reported per test.
constexpr int reported_faults = 5;

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

TEST(Truncation, EveryPrefixOfEveryAcceptedFileEndsInDoneOrError) {
    int faults = 0;
    std::size_t prefixes = 0;
    for (const Input &input : data_files("conformance", true)) {
        if (input.name.compare(0, 2, "y_") != 0) {
            continue;
        }
        const Ending whole = read_to_end(Source::buffer, input.bytes, false);
        ASSERT_EQ(whole.fault, "") << input.name;
        ASSERT_EQ(whole.kinds.back(), JSON_TOK_DONE) << input.name << " is not accepted";
        const std::size_t first = input.bytes.find_first_not_of(" \t\n\r");
        // Only a number cut short can still be a whole value ("12" of "123").
        const bool cut_fails = first != std::string::npos && input.bytes[first] != '-' &&
                               (input.bytes[first] < '0' || input.bytes[first] > '9');
        std::size_t complete = input.bytes.size(); // shortest prefix that holds the whole value
        while (complete > 0 && is_space_byte(input.bytes[complete - 1])) {
            --complete;
        }
        for (std::size_t length = 0; length < input.bytes.size(); ++length) {
            const std::string prefix = input.bytes.substr(0, length);
            ++prefixes;
            for (Source kind : read_kinds) {
                const Ending ending = read_to_end(kind, prefix, false);
                std::string fault = ending.fault;
                // The tokens before the end are the whole file's.
                if (fault.empty() && (ending.kinds.size() - 1 > whole.kinds.size() ||
                                      !std::equal(ending.kinds.begin(), ending.kinds.end() - 1,
                                                  whole.kinds.begin()))) {
                    fault = "tokens that the whole file does not have";
                }
                // Any other value cut short can only be an error.
                if (fault.empty() && cut_fails && length < complete &&
                    ending.kinds.back() != JSON_TOK_ERROR) {
                    fault = "a cut value ended in " + token_text(ending.kinds.back());
                }
                if (!fault.empty() && faults++ < reported_faults) {
                    ADD_FAILURE() << input.name << ", first " << length << " bytes, "
                                  << source_name(kind) << ": " << fault;
                }
            }
        }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(prefixes, 1000u);
    std::printf("%zu prefixes read from 3 source kinds\n", prefixes);
}

TEST(Mutation, EveryByteOfTheSmallFilesReplacedOrDeletedEndsInDoneOrError) {
    constexpr std::size_t small_file = 256; // all but the three nesting files
    // A quote or backslash breaks strings and escapes, 0x00 is a control
    // byte, ']' breaks nesting, 0xFF and 0x80 can never start UTF-8.
    const unsigned char replacements[] = {0x00, '"', '\\', ']', 0xFF, 0x80};
    std::mt19937 random(20240613);
    int faults = 0;
    std::size_t mutants = 0;
    std::vector<Input> inputs = data_files("conformance", true);
    for (const Input &input : inputs) {
        if (input.bytes.size() > small_file) {
            continue;
        }
        for (std::size_t at = 0; at < input.bytes.size(); ++at) {
            std::vector<std::string> variants;
            std::string deleted = input.bytes;
            deleted.erase(at, 1);
            variants.push_back(deleted);
            std::vector<unsigned char> values(std::begin(replacements), std::end(replacements));
            values.push_back(static_cast<unsigned char>(random() & 0xFF));
            for (unsigned char value : values) {
                if (static_cast<unsigned char>(input.bytes[at]) != value) {
                    std::string replaced = input.bytes;
                    replaced[at] = static_cast<char>(value);
                    variants.push_back(replaced);
                }
            }
            for (const std::string &mutant : variants) {
                ++mutants;
                for (Source kind : read_kinds) {
                    for (bool streaming : {false, true}) {
                        const Ending ending = read_to_end(kind, mutant, streaming);
                        if (!ending.fault.empty() && faults++ < reported_faults) {
                            ADD_FAILURE()
                                << input.name << " changed at " << at << ", " << source_name(kind)
                                << ", streaming " << (streaming ? "on" : "off") << ": "
                                << ending.fault << "\n  input: " << printable(mutant);
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(mutants, 10000u);
    std::printf("%zu mutants read from 3 source kinds in both modes\n", mutants);
}

// The fuzz targets' checks over known inputs: the conformance suite, and
// every input under tests/data/regressions that once made a target fail.
TEST(FuzzFindings, KnownInputsPassTheFuzzTargetsChecks) {
    std::vector<Input> inputs = data_files("conformance", true);
    ASSERT_GT(inputs.size(), 300u);
    for (const Input &finding : data_files("regressions", false)) {
        inputs.push_back(finding);
        for (bool streaming : {true, false}) {
            EXPECT_EQ(tarnel_test::compare_sources(finding.bytes, streaming), "") << finding.name;
        }
    }
    for (const Input &input : inputs) {
        EXPECT_EQ(tarnel_test::check_session(input.bytes), "") << input.name;
    }
}

} // namespace
