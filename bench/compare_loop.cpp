// One reading of tarnel over each input, timed: bench/compare_builds builds
// this loop against each of two builds of the library and runs them in turn.
// It prints, for each input, the best time in milliseconds of a number of
// passes.
//   compare_loop MODE PASSES
//   MODE: next (json_next, each string's text and each number's double),
//         batch (json_next_batch, 256 at a time, json_parse_number),
//         stream (json_next over fmemopen), callbacks (get and peek).
#include "bench.hpp"

#include <tarnel.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Input {
    std::string name;
    std::string bytes;
    bench::Layout layout;
};

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Cursor {
    const unsigned char *next;
    const unsigned char *end;

    static int get(void *user) {
        auto *self = static_cast<Cursor *>(user);
        return self->next < self->end ? *self->next++ : -1;
    }
    static int peek(void *user) {
        auto *self = static_cast<Cursor *>(user);
        return self->next < self->end ? *self->next : -1;
    }
};

// At DONE: true where the reading is over, false where json_reset has
// readied the next value of a sequence.
bool reading_ends(json_parser *parser, bench::Layout layout, bool &value_begun) {
    const bool over = layout == bench::Layout::document || !value_begun;
    if (!over) {
        json_reset(parser);
    }
    value_begun = false;
    return over;
}

double read_tokens(json_parser *parser, bench::Layout layout) {
    double sum = 0;
    bool value_begun = false;
    for (;;) {
        const json_token kind = json_next(parser);
        if (kind == JSON_TOK_STRING) {
            std::size_t length = 0;
            const char *text = json_get_string(parser, &length);
            sum += static_cast<double>(length) + text[0];
        } else if (kind == JSON_TOK_NUMBER) {
            sum += json_get_number(parser);
        } else if (kind == JSON_TOK_ERROR) {
            throw std::runtime_error(json_get_error(parser));
        } else if (kind == JSON_TOK_DONE) {
            if (reading_ends(parser, layout, value_begun)) {
                return sum;
            }
            continue;
        }
        value_begun = true;
    }
}

double read_batches(json_parser *parser, bench::Layout layout) {
    constexpr std::size_t capacity = 256;
    json_batch_token tokens[capacity];
    double sum = 0;
    bool value_begun = false;
    for (;;) {
        const std::size_t count = json_next_batch(parser, tokens, capacity);
        for (std::size_t i = 0; i < count; ++i) {
            const json_batch_token &token = tokens[i];
            if (token.kind == JSON_TOK_STRING) {
                sum += static_cast<double>(token.length) + token.text[0];
            } else if (token.kind == JSON_TOK_NUMBER) {
                sum += json_parse_number(token.text, token.length);
            } else if (token.kind == JSON_TOK_ERROR) {
                throw std::runtime_error(json_get_error(parser));
            } else if (token.kind == JSON_TOK_DONE) {
                if (reading_ends(parser, layout, value_begun)) {
                    return sum;
                }
                continue;
            }
            value_begun = true;
        }
    }
}

double read_once(const std::string &mode, const Input &input) {
    json_parser parser;
    FILE *stream = nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(input.bytes.data());
    Cursor cursor{bytes, bytes + input.bytes.size()};
    if (mode == "stream") {
        stream = fmemopen(const_cast<char *>(input.bytes.data()), input.bytes.size(), "r");
        if (stream == nullptr) {
            throw std::runtime_error("fmemopen failed");
        }
        json_open_stream(&parser, stream);
    } else if (mode == "callbacks") {
        json_open_user(&parser, Cursor::get, Cursor::peek, &cursor);
    } else {
        json_open_buffer(&parser, input.bytes.data(), input.bytes.size());
    }
    json_set_streaming(&parser, input.layout == bench::Layout::sequence);
    const double sum =
        mode == "batch" ? read_batches(&parser, input.layout) : read_tokens(&parser, input.layout);
    json_close(&parser);
    if (stream != nullptr) {
        std::fclose(stream);
    }
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: compare_loop next|batch|stream|callbacks PASSES\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int passes = std::atoi(argv[2]);
    if (mode != "next" && mode != "batch" && mode != "stream" && mode != "callbacks") {
        std::fprintf(stderr, "compare_loop: unknown mode %s\n", argv[1]);
        return 2;
    }
    try {
        std::vector<Input> inputs;
        for (const char *name : {"twitter", "citm_catalog", "canada"}) {
            inputs.push_back({name,
                              read_file(std::string(TARNEL_BENCH_DATA) + "/" + name + ".json"),
                              bench::Layout::document});
        }
        inputs.push_back({"ndjson", bench::generate_ndjson(20000000), bench::Layout::sequence});
        volatile double sink = 0;
        for (const Input &input : inputs) {
            double best = 1e30;
            for (int pass = 0; pass < passes; ++pass) {
                const auto start = std::chrono::steady_clock::now();
                sink = sink + read_once(mode, input);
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
