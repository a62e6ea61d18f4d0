// Deep nesting: depth opening brackets then as many closing ones, read with
// tarnel's buffer source. The time per level stays flat when the cost is
// linear in the depth (the container stack grows by doubling).
#include "bench.hpp"

#include <tarnel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {
namespace {

constexpr std::size_t mebi = std::size_t(1) << 20;
constexpr std::size_t depths[] = {1 * mebi, 2 * mebi, 4 * mebi, 8 * mebi};

// Seconds to read every token of text; checks that all of them arrive.
double time_tokens(const std::string &text, std::size_t depth) {
    const auto start = std::chrono::steady_clock::now();
    json_parser parser;
    json_open_buffer(&parser, text.data(), text.size());
    json_set_streaming(&parser, false);
    std::size_t tokens = 0;
    std::size_t deepest = 0;
    json_token kind;
    while ((kind = json_next(&parser)) != JSON_TOK_DONE) {
        if (kind == JSON_TOK_ERROR) {
            const std::string message = json_get_error(&parser);
            json_close(&parser);
            parse_failed("tarnel nesting", message);
        }
        deepest = std::max(deepest, json_get_depth(&parser));
        ++tokens;
    }
    json_close(&parser);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (tokens != 2 * depth || deepest != depth) {
        parse_failed("tarnel nesting", "wrong token count");
    }
    return elapsed.count();
}

} // namespace

void run_nesting_benchmark(std::size_t repetitions) {
    std::printf("### Deep nesting (tarnel buffer, median of %zu)\n\n", repetitions);
    std::printf("| depth | time (ms) | ns per level |\n|---:|---:|---:|\n");
    for (const std::size_t depth : depths) {
        std::string text(depth, '[');
        text.append(depth, ']');
        std::vector<double> seconds;
        for (std::size_t i = 0; i < repetitions; ++i) {
            seconds.push_back(time_tokens(text, depth));
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        std::printf("| %zuM | %.1f | %.1f |\n", depth / mebi, median * 1e3,
                    median * 1e9 / static_cast<double>(depth));
        std::fflush(stdout);
    }
    std::printf("\n");
}

} // namespace bench
