// tarnel over its three kinds of source: a buffer read in place, a stdio
// stream (fmemopen over the same bytes, so no disk is timed) and callbacks;
// and the buffer read in batches.
#include "bench.hpp"

#include <tarnel.h>

#include <cstdio>

namespace bench {
namespace {

// Reads every token; a sequence is read value by value, with json_reset after
// each JSON_TOK_DONE, until a DONE arrives before any token of a new value.
std::uint64_t read_tokens(json_parser *parser, Layout layout, const char *name) {
    json_set_streaming(parser, layout == Layout::sequence);
    Checksum sum;
    bool value_begun = false;
    for (;;) {
        const json_token kind = json_next(parser);
        switch (kind) {
        case JSON_TOK_STRING: {
            std::size_t length = 0;
            const char *text = json_get_string(parser, &length);
            sum.string(text, length - 1); // the length counts the final NUL
            break;
        }
        case JSON_TOK_NUMBER:
            sum.number(json_get_number(parser));
            break;
        case JSON_TOK_DONE:
            if (layout == Layout::document || !value_begun) {
                json_close(parser);
                return sum.value();
            }
            json_reset(parser);
            value_begun = false;
            continue;
        case JSON_TOK_ERROR: {
            const std::string message = json_get_error(parser);
            json_close(parser);
            parse_failed(name, message);
        }
        default:
            sum.event(static_cast<Event>(kind));
            break;
        }
        value_begun = true;
    }
}

// The same work through json_next_batch: the texts of strings and numbers
// are read from the batch, the numbers converted by json_parse_number.
std::uint64_t read_batches(json_parser *parser, Layout layout, const char *name) {
    constexpr std::size_t capacity = 256;
    json_set_streaming(parser, layout == Layout::sequence);
    Checksum sum;
    bool value_begun = false;
    json_batch_token tokens[capacity];
    for (;;) {
        const std::size_t count = json_next_batch(parser, tokens, capacity);
        for (std::size_t i = 0; i < count; ++i) {
            const json_batch_token &token = tokens[i];
            switch (token.kind) {
            case JSON_TOK_STRING:
                sum.string(token.text, token.length);
                break;
            case JSON_TOK_NUMBER:
                sum.number(json_parse_number(token.text, token.length));
                break;
            case JSON_TOK_DONE:
                if (layout == Layout::document || !value_begun) {
                    json_close(parser);
                    return sum.value();
                }
                json_reset(parser);
                value_begun = false;
                continue;
            case JSON_TOK_ERROR: {
                const std::string message = json_get_error(parser);
                json_close(parser);
                parse_failed(name, message);
            }
            default:
                sum.event(static_cast<Event>(token.kind));
                break;
            }
            value_begun = true;
        }
    }
}

class TarnelBuffer final : public Parser {
public:
    std::string name() const override { return "tarnel, buffer"; }
    std::uint64_t parse(Text text, Layout layout) override {
        json_parser parser;
        json_open_buffer(&parser, text.data, text.size);
        return read_tokens(&parser, layout, "tarnel buffer");
    }
};

class TarnelBatch final : public Parser {
public:
    std::string name() const override { return "tarnel, buffer, json_next_batch"; }
    std::uint64_t parse(Text text, Layout layout) override {
        json_parser parser;
        json_open_buffer(&parser, text.data, text.size);
        return read_batches(&parser, layout, "tarnel batch");
    }
};

class TarnelStream final : public Parser {
public:
    std::string name() const override { return "tarnel, FILE* (fmemopen)"; }
    std::uint64_t parse(Text text, Layout layout) override {
        FILE *stream = fmemopen(const_cast<char *>(text.data), text.size, "r");
        if (stream == nullptr) {
            parse_failed("tarnel stream", "fmemopen failed");
        }
        json_parser parser;
        json_open_stream(&parser, stream);
        try {
            const std::uint64_t sum = read_tokens(&parser, layout, "tarnel stream");
            std::fclose(stream);
            return sum;
        } catch (...) {
            std::fclose(stream);
            throw;
        }
    }
};

// The plainest callbacks a caller would write over bytes in memory.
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

class TarnelCallbacks final : public Parser {
public:
    std::string name() const override { return "tarnel, callbacks"; }
    std::uint64_t parse(Text text, Layout layout) override {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data);
        Cursor cursor{bytes, bytes + text.size};
        json_parser parser;
        json_open_user(&parser, Cursor::get, Cursor::peek, &cursor);
        return read_tokens(&parser, layout, "tarnel callbacks");
    }
};

} // namespace

ParserList make_tarnel_parsers() {
    ParserList parsers;
    parsers.push_back(std::make_unique<TarnelBuffer>());
    parsers.push_back(std::make_unique<TarnelStream>());
    parsers.push_back(std::make_unique<TarnelCallbacks>());
    parsers.push_back(std::make_unique<TarnelBatch>());
    return parsers;
}

} // namespace bench
