// The source kinds are interchangeable: the same bytes read from a buffer, a
// string, a stdio stream (buffered, unbuffered, or with a buffer of a few
// bytes), callbacks (bytes unsigned or in signed form) and block readers
// (windows of 1 to 64 bytes, reads that fill them or fall short) give the
// same tokens, texts, lengths, messages, positions and lines, with streaming
// on and off. Any reader that takes a shortcut for one kind must keep this.
#include <gtest/gtest.h>
#include <tarnel.h>

#include "trace.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using tarnel_test::compare_sources;
using tarnel_test::first_difference;
using tarnel_test::read_file;
using tarnel_test::Reading;
using tarnel_test::Source;
using tarnel_test::TraceLimits;

struct Input {
    std::string name;
    std::string bytes;
};

// Conformance files up to this size are compared whole; the larger ones, deep nests of a hundred
// thousand levels and more, count among the large documents.
constexpr std::size_t small_file_limit = 1024;

std::string conformance_path(const std::string &name) {
    return std::string(TARNEL_TEST_DATA) + "/conformance/" + name;
}

// The small conformance files, in name order so that reports are stable.
std::vector<Input> small_conformance_files() {
    std::vector<Input> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(conformance_path(""))) {
        if (entry.path().extension() == ".json" && entry.file_size() <= small_file_limit) {
            inputs.push_back({entry.path().filename().string(), read_file(entry.path().string())});
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input &a, const Input &b) { return a.name < b.name; });
    return inputs;
}

const char *const benchmark_documents[] = {"twitter.json", "citm_catalog.json", "canada.json"};

std::string benchmark_document(const std::string &name) {
    return read_file(std::string(TARNEL_BENCH_DATA) + "/" + name);
}

struct LargeDocument {
    const char *name;
    bool in_bench_data;
};

const LargeDocument large_documents[] = {
    {"twitter.json", true},
    {"citm_catalog.json", true},
    {"canada.json", true},
    {"n_structure_100000_opening_arrays.json", false},
    {"n_structure_open_array_object.json", false},
};

// At most this many differences are reported per test, so that one fault
// does not bury the output.
constexpr std::size_t reported_differences = 5;

// Compares every input with streaming on and with streaming off.
void expect_sources_agree(const std::vector<Input> &inputs, TraceLimits limits = TraceLimits()) {
    std::size_t differences = 0;
    for (const Input &input : inputs) {
        for (bool streaming : {true, false}) {
            const std::string report = compare_sources(input.bytes, streaming, limits);
            if (report.empty()) {
                continue;
            }
            ADD_FAILURE() << input.name << ": " << report;
            if (++differences == reported_differences) {
                return;
            }
        }
    }
}

TEST(SourceEquivalence, ComparisonReportsTheFirstDifferingLine) {
    const std::string one = tarnel_test::trace(Source::buffer, "[1]", true);
    const std::string two = tarnel_test::trace(Source::buffer, "[2]", true);
    const std::string report = first_difference("buffer", one, "stream", two);
    EXPECT_NE(report.find("stream differs from buffer at trace line 2"), std::string::npos)
        << report;
    EXPECT_EQ(first_difference("buffer", one, "stream", one), "");
    const std::string first_line = one.substr(0, one.find('\n') + 1);
    const std::string shorter = first_difference("buffer", one, "stream", first_line);
    EXPECT_NE(shorter.find("at trace line 2:\n  buffer: number"), std::string::npos) << shorter;
    EXPECT_NE(shorter.find("stream: (trace ended)"), std::string::npos) << shorter;
}

TEST(SourceEquivalence, SmallConformanceFiles) {
    const std::vector<Input> inputs = small_conformance_files();
    ASSERT_GT(inputs.size(), 300u);
    expect_sources_agree(inputs);
}

// Files up to this size are cut at every byte: all but three. The file of
// 500 nested arrays is left out; its cuts all fall in a run of brackets.
constexpr std::size_t prefix_file_limit = 256;

// Every cut ends the input in another place: inside a keyword, a string, an
// escape, a UTF-8 sequence, a number, between a name and its colon.
TEST(SourceEquivalence, EveryPrefixOfSmallConformanceFiles) {
    std::vector<Input> prefixes;
    for (const Input &file : small_conformance_files()) {
        if (file.bytes.size() > prefix_file_limit) {
            continue;
        }
        for (std::size_t length = 0; length < file.bytes.size(); ++length) {
            prefixes.push_back(
                {file.name + " cut at " + std::to_string(length), file.bytes.substr(0, length)});
        }
    }
    ASSERT_GT(prefixes.size(), 3000u);
    expect_sources_agree(prefixes);
}

// Many values in one input: each value's end, every json_reset and the
// bytes between values. The rejected files resume after each error.
TEST(SourceEquivalence, ConcatenatedConformanceFiles) {
    const std::vector<Input> files = small_conformance_files();
    std::vector<Input> inputs;
    for (const char *prefix : {"y_", "n_", "i_"}) {
        for (const char *separator : {"", " ", "\n", "\r\n\t"}) {
            Input joined{std::string(prefix) + "* joined by \"" +
                             tarnel_test::printable(separator) + "\"",
                         std::string()};
            for (const Input &file : files) {
                if (file.name.compare(0, 2, prefix) == 0) {
                    joined.bytes += file.bytes + separator;
                }
            }
            inputs.push_back(joined);
        }
    }
    TraceLimits limits;
    limits.max_errors = 1000;
    expect_sources_agree(inputs, limits);
}

// Tokens whose text ends near the moment the text buffer doubles (1024 and
// 2048 bytes, the NUL included), with every kind of last piece: a reader
// that copies runs into the room left must stop and grow exactly there.
TEST(SourceEquivalence, TextEndingAtTheBufferBoundaries) {
    const char *const string_endings[] = {
        "",        "\xc3\xa9",       "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\n",
        "\\u00e9", "\\ud83d\\ude00", "\xc3(",        "\xe2\x82",         "\x01"};
    const char *const number_forms[] = {"", "-", "0.", "-1.", "1e", "1E+"};
    std::vector<Input> inputs;
    for (std::size_t boundary : {std::size_t(1024), std::size_t(2048)}) {
        for (std::size_t length = boundary - 8; length <= boundary + 4; ++length) {
            const std::string size = " of " + std::to_string(length);
            for (const char *ending : string_endings) {
                const std::string text = std::string(length, 'a') + ending;
                inputs.push_back({"string" + size + " ending " + tarnel_test::printable(ending),
                                  "[\"" + text + "\",\"" + text + "\"]"});
            }
            for (const char *form : number_forms) {
                const std::string digits(length, '7');
                inputs.push_back({std::string("number ") + form + size,
                                  "[" + std::string(form) + digits + ",1]"});
            }
        }
    }
    expect_sources_agree(inputs);
}

// \u escapes, whole and malformed, at every distance from the end of the
// bytes in view: the end of a buffer (the bytes after the escape), and the
// end of a 64-byte window (the bytes before it). An escape with all its
// bytes in view is read in place, else through the byte path.
TEST(SourceEquivalence, UnicodeEscapesAtEveryDistanceFromTheViewsEnd) {
    const char *const escapes[] = {"\\u00e9",        "\\uABCD",    "\\ud83d\\ude00", "\\u00g9",
                                   "\\uD83D\\uD83D", "\\ud83d\\n", "\\ud83dx",       "\\ude00",
                                   "\\ud83d\\u12\"", "\\u12"};
    std::vector<Input> inputs;
    for (const char *escape : escapes) {
        for (std::size_t before = 0; before <= 66; ++before) {
            for (std::size_t after = 0; after <= 12; ++after) {
                if (before > 3 && before < 50 && after > 1) {
                    continue; // far from both ends
                }
                inputs.push_back(
                    {std::string("escape ") + tarnel_test::printable(escape) + " after " +
                         std::to_string(before) + ", then " + std::to_string(after),
                     "[\"" + std::string(before, 'a') + escape + "\"]" + std::string(after, ' ')});
            }
        }
    }
    expect_sources_agree(inputs);
}

// Runs of whitespace of every length and mixture between tokens, line
// feeds among them, but never inside a token.
TEST(SourceEquivalence, WhitespaceRunsBetweenTokens) {
    std::mt19937 random(7);
    const char *const tokens[] = {"[", "]", "{", "}", ",", ":", "\"k\"", "12", "true", "null"};
    const char spaces[] = {' ', '\n', '\r', '\t'};
    std::vector<Input> inputs;
    for (std::size_t i = 0; i < 300; ++i) {
        std::string bytes;
        for (std::size_t token = 0; token < 12; ++token) {
            const std::size_t run = random() % 40;
            for (std::size_t j = 0; j < run; ++j) {
                bytes += spaces[random() % sizeof spaces];
            }
            bytes += tokens[random() % (sizeof tokens / sizeof tokens[0])];
        }
        inputs.push_back({"whitespace runs " + std::to_string(i), bytes});
    }
    expect_sources_agree(inputs);
}

// One case per document, reading and mode keeps each case short under the
// sanitizers, and lets them run in parallel.
struct LargeDocumentCase {
    LargeDocument document;
    const Reading *reading;
    bool streaming;
};

void PrintTo(const LargeDocumentCase &test, std::ostream *out) {
    *out << test.document.name << " from " << test.reading->name << ", streaming "
         << (test.streaming ? "on" : "off");
}

std::vector<LargeDocumentCase> large_document_cases() {
    std::vector<LargeDocumentCase> cases;
    for (const LargeDocument &document : large_documents) {
        for (const Reading &reading : tarnel_test::all_readings) {
            if (&reading == &tarnel_test::all_readings[0]) {
                continue; // the buffer is what the others are compared with
            }
            for (bool streaming : {true, false}) {
                cases.push_back({document, &reading, streaming});
            }
        }
    }
    return cases;
}

class LargeDocuments : public testing::TestWithParam<LargeDocumentCase> {};

TEST_P(LargeDocuments, ReadingAgreesWithBuffer) {
    const LargeDocumentCase &test = GetParam();
    const std::string bytes = test.document.in_bench_data
                                  ? benchmark_document(test.document.name)
                                  : read_file(conformance_path(test.document.name));
    ASSERT_GT(bytes.size(), 50000u);
    EXPECT_EQ(tarnel_test::compare_reading(*test.reading, bytes, test.streaming), "")
        << test.document.name;
}

std::string large_document_test_name(const testing::TestParamInfo<LargeDocumentCase> &info) {
    const LargeDocumentCase &test = info.param;
    std::string name = test.document.name;
    name = name.substr(0, name.find('.')) + "_" + test.reading->name +
           (test.streaming ? "_streaming" : "_single_value");
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(SourceEquivalence, LargeDocuments,
                         testing::ValuesIn(large_document_cases()), large_document_test_name);

// The generator's raw output only: the distributions of the standard
// library differ between implementations, and a seed must mean the same
// inputs everywhere.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }

    // A byte that matters to some lexer half of the time, any byte else.
    char byte() {
        static const char interesting[] = "[]{}\",:-+.eE019\\ut \n\r\t\x00\x7f\x80\xbf\xc2"
                                          "\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
        if (below(2) == 0) {
            return interesting[below(sizeof interesting - 1)];
        }
        return static_cast<char>(below(256));
    }

    // One to four flips of a bit, insertions and deletions of a byte.
    std::string mutate(std::string bytes) {
        const std::size_t edits = 1 + below(4);
        for (std::size_t edit = 0; edit < edits; ++edit) {
            const std::size_t at = below(bytes.size() + 1);
            switch (below(3)) {
            case 0:
                if (at < bytes.size()) {
                    bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
                }
                break;
            case 1:
                bytes.insert(at, 1, byte());
                break;
            default:
                if (at < bytes.size()) {
                    bytes.erase(at, 1);
                }
                break;
            }
        }
        return bytes;
    }

private:
    std::mt19937 random_;
};

constexpr std::size_t mutants_per_seed = 1000;
constexpr std::size_t longest_piece = 512;

class Mutations : public testing::TestWithParam<std::uint32_t> {};

// Mutants of conformance files and of pieces cut from the benchmark
// documents at random places, so that they start and end anywhere.
TEST_P(Mutations, SourcesAgree) {
    Mutator mutator(GetParam());
    const std::vector<Input> files = small_conformance_files();
    std::vector<Input> documents;
    for (const char *name : benchmark_documents) {
        documents.push_back({name, benchmark_document(name)});
    }
    std::vector<Input> mutants;
    for (std::size_t i = 0; i < mutants_per_seed; ++i) {
        const std::string label =
            "seed " + std::to_string(GetParam()) + " mutant " + std::to_string(i) + " of ";
        if (i % 2 == 0) {
            const Input &file = files[mutator.below(files.size())];
            mutants.push_back({label + file.name, mutator.mutate(file.bytes)});
        } else {
            const Input &document = documents[mutator.below(documents.size())];
            const std::size_t at = mutator.below(document.bytes.size());
            const std::size_t length = 1 + mutator.below(longest_piece);
            mutants.push_back({label + document.name + " at " + std::to_string(at),
                               mutator.mutate(document.bytes.substr(at, length))});
        }
    }
    ASSERT_EQ(mutants.size(), mutants_per_seed);
    expect_sources_agree(mutants);
}

INSTANTIATE_TEST_SUITE_P(SourceEquivalence, Mutations, testing::Values(1u, 2u, 3u, 4u));

// Batches of every capacity from every source kind give json_next's tokens
// and leave the record as json_next leaves it.
void expect_batches_agree(const std::vector<Input> &inputs, TraceLimits limits = TraceLimits()) {
    std::size_t differences = 0;
    for (const Input &input : inputs) {
        for (bool streaming : {true, false}) {
            const std::string report = tarnel_test::compare_batches(input.bytes, streaming, limits);
            if (report.empty()) {
                continue;
            }
            ADD_FAILURE() << input.name << ": " << report;
            if (++differences == reported_differences) {
                return;
            }
        }
    }
}

TEST(Batches, ComparisonSeesADifferentToken) {
    // A batch that stops early, or mixes in a peek, traces differently.
    json_parser parser;
    json_open_string(&parser, "[1,\"a\"]");
    const tarnel_test::BatchPlan plan{{7}, false};
    const std::string batched = tarnel_test::trace_groups(&parser, true, plan, true);
    json_close(&parser);
    json_open_string(&parser, "[1,\"b\"]");
    const std::string other = tarnel_test::trace_groups(&parser, true, plan, false);
    json_close(&parser);
    EXPECT_NE(first_difference("json_next", other, "batch", batched), "");
    EXPECT_NE(batched.find("number len1 31"), std::string::npos) << batched;
}

TEST(Batches, SmallConformanceFiles) {
    const std::vector<Input> inputs = small_conformance_files();
    ASSERT_GT(inputs.size(), 300u);
    expect_batches_agree(inputs);
}

TEST(Batches, ConcatenatedConformanceFiles) {
    const std::vector<Input> files = small_conformance_files();
    std::vector<Input> inputs;
    for (const char *prefix : {"y_", "n_", "i_"}) {
        Input joined{std::string(prefix) + "* joined by a line feed", std::string()};
        for (const Input &file : files) {
            if (file.name.compare(0, 2, prefix) == 0) {
                joined.bytes += file.bytes + "\n";
            }
        }
        inputs.push_back(joined);
    }
    TraceLimits limits;
    limits.max_errors = 1000;
    expect_batches_agree(inputs, limits);
}

// Texts that a batch keeps in the parser's text, many to a batch, so that
// it grows while a batch is read, also inside a token and at its first
// byte; errors in the middle of a batch; texts beside the buffer's ends.
TEST(Batches, KeptTextsGrowTheTokenTextAndErrorsEndTheBatch) {
    std::vector<Input> inputs;
    for (std::size_t length : {std::size_t(1), std::size_t(100), std::size_t(1023),
                               std::size_t(1024), std::size_t(3000)}) {
        const std::string escaped = "\"" + std::string(length, 'e') + "\\n\"";
        const std::string plain = "\"" + std::string(length, 'p') + "\"";
        const std::string number = std::string(length, '9');
        std::string array = "[";
        for (int i = 0; i < 40; ++i) {
            array += (i == 0 ? "" : ",") + (i % 3 == 0 ? escaped : i % 3 == 1 ? plain : number);
        }
        const std::string size = " of " + std::to_string(length);
        inputs.push_back({"texts" + size, array + "]"});
        inputs.push_back({"escaped names" + size, "{" + escaped + ":" + escaped + "," + escaped +
                                                      ":" + number + "," + plain + ":1}"});
        inputs.push_back({"an error after texts" + size, array + ",\"\\x\"]"});
        inputs.push_back({"a string cut after texts" + size, array + ",\"abc\\u12"});
        inputs.push_back({"a number cut after texts" + size, array + ",-"});
        inputs.push_back({"a bad byte after texts" + size, array + " ]]"});
        inputs.push_back({"values in a row" + size, escaped + " " + number + " " + plain + " x"});
    }
    expect_batches_agree(inputs);
}

// Member names of every length a block holds and past it, plain, with a
// high byte or with an escape, one after another and in nested objects.
TEST(Batches, MemberNamesOfEveryLength) {
    std::vector<Input> inputs;
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::string plain = "\"" + std::string(length, 'n') + "\"";
        const std::string high = "\"\xC3\xA9" + std::string(length, 'h') + "\"";
        const std::string escaped = "\"" + std::string(length, 'e') + "\\t\"";
        const std::string members =
            plain + ":1," + high + ":{" + plain + ":\"v\"}," + escaped + ":[" + plain + "]";
        inputs.push_back({"names of " + std::to_string(length), "{" + members + "}"});
        inputs.push_back({"names of " + std::to_string(length) + " after a longer one",
                          "{\"" + std::string(length + 1, 'l') + "\":0," + members + "}"});
    }
    expect_batches_agree(inputs);
}

// Numbers whose fraction or exponent starts at each place of the block that
// the run before it looked at, and ends inside it, at its end or past it:
// one input for each integer part's length, with fractions of every length.
TEST(Batches, FractionsOfEveryLengthAfterIntegerPartsOfEveryLength) {
    std::vector<Input> inputs;
    for (std::size_t integer = 1; integer <= 17; ++integer) {
        std::string array = "[";
        for (std::size_t fraction = 1; fraction <= 18; ++fraction) {
            const std::string number = std::string(integer, '4') + "." + std::string(fraction, '5');
            array += (fraction == 1 ? "" : ",") + number + ",-" + number + "e" +
                     std::string(fraction % 4 + 1, '6');
        }
        inputs.push_back({"integer parts of " + std::to_string(integer), array + "]"});
    }
    expect_batches_agree(inputs);
}

TEST(Batches, TextEndingAtTheBufferBoundaries) {
    std::vector<Input> inputs;
    for (std::size_t length = 1016; length <= 1028; ++length) {
        const std::string text = std::string(length, 'a');
        inputs.push_back({"string of " + std::to_string(length),
                          "[\"" + text + "\",\"\\t" + text + "\",\"" + text + "\\u00e9\"]"});
        inputs.push_back({"number of " + std::to_string(length),
                          "[\"\\/\"," + std::string(length, '7') + ",-1." + text.substr(1) + "]"});
    }
    expect_batches_agree(inputs);
}

TEST(Batches, MutantsOfConformanceFilesAndDocuments) {
    Mutator mutator(11);
    const std::vector<Input> files = small_conformance_files();
    std::vector<Input> mutants;
    for (std::size_t i = 0; i < 300; ++i) {
        const Input &file = files[mutator.below(files.size())];
        mutants.push_back(
            {"mutant " + std::to_string(i) + " of " + file.name, mutator.mutate(file.bytes)});
    }
    expect_batches_agree(mutants);
}

// The documents in large batches and in the mixed schedule, from the buffer
// and from a callback, against json_next over the buffer.
TEST(Batches, BenchmarkDocuments) {
    for (const char *name : benchmark_documents) {
        const std::string bytes = benchmark_document(name);
        for (const tarnel_test::BatchPlan &plan :
             {tarnel_test::BatchPlan{{64}, false},
              tarnel_test::BatchPlan{{3, 1, 64, 2, 7}, true}}) {
            const std::string reference = tarnel_test::trace_groups_from(
                Source::buffer, bytes, false, plan, false, TraceLimits());
            for (Source kind : {Source::buffer, Source::callback}) {
                EXPECT_EQ(first_difference("json_next", reference, source_name(kind),
                                           tarnel_test::trace_groups_from(kind, bytes, false, plan,
                                                                          true, TraceLimits())),
                          "")
                    << name;
            }
        }
    }
}

// Over a buffer, numbers and strings without escapes point into the
// caller's bytes; other texts are the parser's, all readable until the
// next batch, and the record's text is the last one.
TEST(Batches, TextsPointIntoTheBufferOrIntoTheTokenText) {
    const std::string bytes = "{\"plain\":[-1.5e3,\"tab\\there\",\"caf\\u00e9\",true],\"k\":\"v\"}";
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_batch_token tokens[64];
    const std::size_t count = json_next_batch(&parser, tokens, 64);
    struct Expected {
        json_token kind;
        bool name;
        const char *text;
        bool in_buffer;
    };
    const Expected expected[] = {
        {JSON_TOK_OBJECT, false, nullptr, false},
        {JSON_TOK_STRING, true, "plain", true},
        {JSON_TOK_ARRAY, false, nullptr, false},
        {JSON_TOK_NUMBER, false, "-1.5e3", true},
        {JSON_TOK_STRING, false, "tab\there", false},
        {JSON_TOK_STRING, false, "caf\xc3\xa9", false},
        {JSON_TOK_TRUE, false, nullptr, false},
        {JSON_TOK_ARRAY_END, false, nullptr, false},
        {JSON_TOK_STRING, true, "k", true},
        {JSON_TOK_STRING, false, "v", true},
        {JSON_TOK_OBJECT_END, false, nullptr, false},
        {JSON_TOK_DONE, false, nullptr, false},
    };
    ASSERT_EQ(count, sizeof expected / sizeof expected[0]);
    const char *const begin = bytes.data();
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].kind, expected[i].kind);
        EXPECT_EQ(tokens[i].name, expected[i].name);
        if (expected[i].text == nullptr) {
            EXPECT_EQ(tokens[i].text, nullptr);
            continue;
        }
        EXPECT_EQ(std::string(tokens[i].text, tokens[i].length), expected[i].text);
        const bool in_buffer = tokens[i].text >= begin && tokens[i].text < begin + bytes.size();
        EXPECT_EQ(in_buffer, expected[i].in_buffer);
    }
    EXPECT_EQ(json_parse_number(tokens[3].text, tokens[3].length), -1500.0);
    std::size_t length = 0;
    EXPECT_STREQ(json_get_string(&parser, &length), "v");
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(json_get_position(&parser), bytes.size());
    json_close(&parser);
}

// After every batch every frame that the tokens opened, the closed ones past
// the top too, is as json_next leaves it, with batches that end at every
// token and a stack that grows within a batch.
TEST(Batches, LeaveEveryFrameAsJsonNextLeavesIt) {
    const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
    const std::string documents[] = {
        "[[1,2],{\"a\":[3,{\"b\":4}],\"c\":{}},[[[]]],5,{\"d\":\"\\u0041\"}]",
        "{\"x\":[{\"y\":[true,{}]},[null]],\"z\":{\"w\":[[-1]]}}",
        deep,
    };
    for (const std::string &bytes : documents) {
        for (std::size_t capacity : {1u, 2u, 3u, 5u, 64u}) {
            SCOPED_TRACE(bytes + " in batches of " + std::to_string(capacity));
            json_parser one;
            json_parser batched;
            json_open_buffer(&one, bytes.data(), bytes.size());
            json_open_buffer(&batched, bytes.data(), bytes.size());
            std::vector<json_batch_token> tokens(capacity);
            std::size_t deepest = 0;
            bool done = false;
            while (!done) {
                const std::size_t count = json_next_batch(&batched, tokens.data(), capacity);
                ASSERT_GT(count, 0u);
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(json_next(&one), tokens[i].kind);
                    deepest = std::max(deepest, json_get_depth(&one));
                }
                done = tokens[count - 1].kind == JSON_TOK_DONE;
                ASSERT_NE(tokens[count - 1].kind, JSON_TOK_ERROR);
                ASSERT_EQ(batched.stack_top, one.stack_top);
                ASSERT_EQ(batched.stack_capacity, one.stack_capacity);
                ASSERT_EQ(batched.value_count, one.value_count);
                for (std::size_t frame = 0; frame < deepest; ++frame) {
                    ASSERT_EQ(batched.stack[frame].kind, one.stack[frame].kind) << frame;
                    ASSERT_EQ(batched.stack[frame].count, one.stack[frame].count) << frame;
                }
            }
            json_close(&one);
            json_close(&batched);
        }
    }
}

// A token taken ahead comes first, with its text; an error on entry is one
// token; a capacity of 0 takes nothing, not even the token taken ahead.
TEST(Batches, PendingTokenErrorOnEntryAndCapacityZero) {
    json_parser parser;
    json_open_string(&parser, "[\"a\\nb\", 2] x");
    json_batch_token tokens[4];
    ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    ASSERT_EQ(json_peek(&parser), JSON_TOK_STRING);
    EXPECT_EQ(json_next_batch(&parser, tokens, 0), 0u);
    ASSERT_EQ(json_next_batch(&parser, tokens, 2), 2u);
    EXPECT_EQ(tokens[0].kind, JSON_TOK_STRING);
    EXPECT_EQ(std::string(tokens[0].text, tokens[0].length), "a\nb");
    EXPECT_EQ(tokens[1].kind, JSON_TOK_NUMBER);
    EXPECT_EQ(std::string(tokens[0].text, tokens[0].length), "a\nb");
    EXPECT_EQ(std::string(tokens[1].text, tokens[1].length), "2");
    ASSERT_EQ(json_next_batch(&parser, tokens, 4), 2u);
    EXPECT_EQ(tokens[0].kind, JSON_TOK_ARRAY_END);
    EXPECT_EQ(tokens[1].kind, JSON_TOK_DONE);
    EXPECT_EQ(json_next_batch(&parser, tokens, 4), 1u); // DONE again until the reset
    json_reset(&parser);
    ASSERT_EQ(json_next_batch(&parser, tokens, 4), 1u);
    EXPECT_EQ(tokens[0].kind, JSON_TOK_ERROR);
    EXPECT_STREQ(json_get_error(&parser), "unexpected byte 'x' in value");
    ASSERT_EQ(json_next_batch(&parser, tokens, 4), 1u);
    EXPECT_EQ(tokens[0].kind, JSON_TOK_ERROR);
    EXPECT_EQ(tokens[0].text, nullptr);
    json_close(&parser);
}

} // namespace
