// What a block reader whose read fails must show: the tokens before the
// failure exactly as a buffer gives them, then JSON_TOK_ERROR with "read
// error" where the failing read was asked for, and nothing read after it.
#ifndef TARNEL_TEST_READER_CHECKS_HPP
#define TARNEL_TEST_READER_CHECKS_HPP

#include <tarnel.h>

#include "reader_source.hpp"
#include "trace.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel_test {

inline std::vector<std::string> trace_lines(const std::string &trace) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < trace.size()) {
        const std::size_t end = trace.find('\n', start);
        lines.push_back(trace.substr(start, end - start));
        start = end == std::string::npos ? trace.size() : end + 1;
    }
    return lines;
}

// The position written on a trace line, after its '@'.
inline std::size_t position_on(const std::string &line) {
    const std::size_t at = line.find('@');
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + 1));
}

struct ReadErrorResult {
    std::string fault; // empty when the reader kept its promises
    bool failed_read;  // the parse asked for the failing read
};

// Reads bytes through a reader whose read fails at shape.fail_at and
// compares its trace with reference, the buffer's trace of the same bytes.
// A parse that ends before it needs the failing byte (the trace stops after
// its last few errors) must equal the reference.
inline ReadErrorResult check_read_error(const std::string &bytes, ReaderShape shape, bool streaming,
                                        const std::string &reference) {
    json_parser parser;
    ReaderBytes source(bytes, shape);
    source.open(&parser);
    const std::string trace = trace_parser(&parser, streaming);
    // The trace may have met the failing read with its own json_source_peek
    // after a value, or while an earlier error was recorded, which it keeps:
    // the parser must meet it again when it reads on.
    json_reset(&parser);
    const json_token after = json_next(&parser);
    const char *message = json_get_error(&parser);
    const bool failed_read =
        after == JSON_TOK_ERROR && message != nullptr && std::string(message) == "read error";
    const std::size_t position = json_get_position(&parser);
    json_close(&parser);

    const std::string where =
        "window " + std::to_string(shape.window) + (shape.short_reads ? " with short reads" : "") +
        ", read " + std::to_string(shape.error) + " at byte " + std::to_string(shape.fail_at) +
        ", streaming " + (streaming ? "on" : "off") + ", input: " + printable(bytes);
    const std::vector<std::string> lines = trace_lines(trace);
    const std::vector<std::string> expected = trace_lines(reference);
    const json_reader &reader = source.reader();
    if (source.reads_after_end() != 0) {
        return {"read was called again after it gave no bytes; " + where, failed_read};
    }
    if (!failed_read) {
        if (trace != reference || position_on(expected.back()) > shape.fail_at) {
            return {first_difference("buffer", reference, "failing reader", trace) +
                        "\n  the parse ended without its read error; " + where,
                    false};
        }
        return {std::string(), false};
    }
    if (position != shape.fail_at || !reader.ended || reader.last_read != shape.error) {
        return {"after the read error: position " + std::to_string(position) + ", last read " +
                    std::to_string(reader.last_read) + "; " + where,
                true};
    }
    // Every token before the error, as the buffer gave it.
    std::size_t before = lines.size() - 1; // the "end" line
    if (before != 0 && lines[before - 1].find("\"read error\"") != std::string::npos) {
        --before;
        if (lines[before].compare(0, 6, "error ") != 0) {
            return {"the read error is no JSON_TOK_ERROR: " + lines[before] + "; " + where, true};
        }
    }
    for (std::size_t i = 0; i < before; ++i) {
        if (i >= expected.size() || lines[i] != expected[i]) {
            return {"token " + std::to_string(i + 1) +
                        " before the read error differs:\n  buffer: " +
                        (i < expected.size() ? expected[i] : "(trace ended)") +
                        "\n  failing reader: " + lines[i] + "\n  " + where,
                    true};
        }
    }
    return {std::string(), true};
}

} // namespace tarnel_test

#endif // TARNEL_TEST_READER_CHECKS_HPP
