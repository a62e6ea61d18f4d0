// One reading of tarnel over each input, timed: bench/compare_builds builds
// this loop against each of two builds of the library and runs them in turn.
// The readings are the benchmark's own (make_tarnel_parsers), so the work is
// what bench/run times, but for skip and reader-skip, which pass over each
// value with json_skip as tarnel check does. It prints, for each input, the best time
// in milliseconds of a number of passes.
//   compare_loop MODE PASSES
//   MODE: next (json_next over a buffer), batch (json_next_batch),
//         stream (FILE*, fmemopen), callbacks (get and peek), reader (block
//         reader), reader-batch (json_next_batch over the block reader),
//         skip (json_skip over a buffer), reader-skip (json_skip over the
//         block reader, as tarnel check reads a pipe).
#include "bench.hpp"

#include <tarnel.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

struct Input {
    std::string name;
    std::string bytes; // followed by the benchmark's zero padding
    bench::Layout layout;

    bench::Text text() const { return {bytes.data(), bytes.size() - bench::input_padding}; }
};

Input make_input(std::string name, std::string bytes, bench::Layout layout) {
    bytes.append(bench::input_padding, '\0');
    return {std::move(name), std::move(bytes), layout};
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each value passed over with json_skip, then its JSON_TOK_DONE read, as
// tarnel check reads: the count of values, which no other reading gives.
// Over the buffer, or with through_reader over the block reader.
class SkipValues final : public bench::Parser {
public:
    explicit SkipValues(bool through_reader) : through_reader_(through_reader) {}
    std::string name() const override {
        return through_reader_ ? "tarnel, block reader, json_skip" : "tarnel, buffer, json_skip";
    }
    std::uint64_t parse(bench::Text text, bench::Layout layout) override {
        bench::MemoryFile file{text.data, text.data + text.size};
        json_reader reader;
        json_parser parser;
        if (through_reader_) {
            json_open_reader(&parser, &reader, bench::MemoryFile::read, &file, window_.data(),
                             window_.size());
        } else {
            json_open_buffer(&parser, text.data, text.size);
        }
        json_set_streaming(&parser, layout == bench::Layout::sequence);
        std::uint64_t values = 0;
        do {
            const json_token first = json_skip(&parser);
            if (first == JSON_TOK_DONE) {
                break; // the sequence's end
            }
            if (first == JSON_TOK_ERROR || json_next(&parser) != JSON_TOK_DONE) {
                bench::parse_failed(name(), json_get_error(&parser));
            }
            ++values;
            json_reset(&parser);
        } while (layout == bench::Layout::sequence);
        json_close(&parser);
        return values;
    }

private:
    bool through_reader_;
    std::vector<unsigned char> window_ = std::vector<unsigned char>(bench::reader_window);
};

// The benchmark's tarnel reading for a mode.
std::unique_ptr<bench::Parser> reading_for(const std::string &mode) {
    if (mode == "skip" || mode == "reader-skip") {
        return std::make_unique<SkipValues>(mode == "reader-skip");
    }
    const std::map<std::string, std::string> names = {
        {"next", "tarnel, buffer"},
        {"batch", "tarnel, buffer, json_next_batch"},
        {"stream", "tarnel, FILE* (fmemopen)"},
        {"callbacks", "tarnel, callbacks"},
        {"reader", "tarnel, block reader (64 KiB window)"},
        {"reader-batch", "tarnel, block reader (64 KiB window), json_next_batch"}};
    const auto name = names.find(mode);
    if (name == names.end()) {
        return nullptr;
    }
    for (auto &parser : bench::make_tarnel_parsers()) {
        if (parser->name() == name->second) {
            return std::move(parser);
        }
    }
    throw std::runtime_error("no reading named " + name->second);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: compare_loop next|batch|stream|callbacks|reader|reader-batch|skip|reader-skip "
            "PASSES\n");
        return 2;
    }
    try {
        const std::unique_ptr<bench::Parser> reading = reading_for(argv[1]);
        if (reading == nullptr) {
            std::fprintf(stderr, "compare_loop: unknown mode %s\n", argv[1]);
            return 2;
        }
        const int passes = std::atoi(argv[2]);
        std::vector<Input> inputs;
        for (const char *name : {"twitter", "citm_catalog", "canada"}) {
            inputs.push_back(
                make_input(name, read_file(std::string(TARNEL_BENCH_DATA) + "/" + name + ".json"),
                           bench::Layout::document));
        }
        inputs.push_back(
            make_input("ndjson", bench::generate_ndjson(20000000), bench::Layout::sequence));
        volatile std::uint64_t sink = 0;
        for (const Input &input : inputs) {
            double best = 1e30;
            for (int pass = 0; pass < passes; ++pass) {
                const auto start = std::chrono::steady_clock::now();
                sink = sink + reading->parse(input.text(), input.layout);
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                best = took.count() < best ? took.count() : best;
            }
            std::printf("%s %.4f\n", input.name.c_str(), best);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "compare_loop: %s\n", error.what());
        return 1;
    }
    return 0;
}
