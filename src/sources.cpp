// Stream, callback and block-reader sources, and raw access to whatever
// source a parser reads.
#include "internal.hpp"

#include <cstddef>

namespace tarnel {

int stream_next_byte(json_input *input) {
    const int c = std::fgetc(input->source.stream);
    if (c != EOF) {
        ++input->position;
    }
    return c;
}

int stream_peek_byte(json_input *input) {
    const int c = std::fgetc(input->source.stream);
    std::ungetc(c, input->source.stream); // pushes nothing back at EOF
    return c;
}

int callback_next_byte(json_input *input) {
    const int c = input->source.user_get(input->source.user);
    if (c != end_of_input) {
        ++input->position;
    }
    return c;
}

int callback_peek_byte(json_input *input) { return input->source.user_peek(input->source.user); }

namespace {

// The parser that holds an input: the block reader's adapters are only ever
// installed in a parser's own record. Found from the input itself rather
// than kept in the reader, so that a parser record may be moved.
json_parser *parser_of(json_input *input) {
    return reinterpret_cast<json_parser *>(reinterpret_cast<char *>(input) -
                                           offsetof(json_parser, input));
}

json_reader *reader_of(json_input *input) { return static_cast<json_reader *>(input->source.user); }

bool read_failed(const json_reader *reader) { return reader->ended && reader->last_read != 0; }

} // namespace

// Refills the window once the parser has read it all: true if it holds
// bytes again. The first read that gives none ends the reading for good. A
// failed read is recorded at every look that meets it, also after
// json_reset, so that it never passes for the end of the text.
TARNEL_NOINLINE bool refill_window(json_input *input, json_reader *reader) {
    if (!reader->ended) {
        const std::ptrdiff_t filled = reader->read(reader->user, reader->window, reader->size);
        reader->last_read = filled;
        if (filled > 0 && static_cast<std::size_t>(filled) <= reader->size) {
            reader->next = 0;
            reader->end = static_cast<std::size_t>(filled);
            return true;
        }
        reader->ended = true;
        reader->next = 0;
        reader->end = 0;
    }
    if (read_failed(reader)) {
        record_message(parser_of(input), messages::read_error);
    }
    return false;
}

int reader_next_byte(json_input *input) {
    json_reader *const reader = reader_of(input);
    if (reader->next == reader->end && !refill_window(input, reader)) {
        return end_of_input;
    }
    ++input->position;
    return reader->window[reader->next++];
}

int reader_peek_byte(json_input *input) {
    json_reader *const reader = reader_of(input);
    if (reader->next == reader->end && !refill_window(input, reader)) {
        return end_of_input;
    }
    return reader->window[reader->next];
}

} // namespace tarnel

using namespace tarnel;

extern "C" {

void json_open_stream(json_parser *parser, FILE *stream) {
    open_common(parser);
    parser->input.get = stream_next_byte;
    parser->input.peek = stream_peek_byte;
    parser->input.source.stream = stream;
}

void json_open_user(json_parser *parser, json_user_get_fn get, json_user_peek_fn peek, void *user) {
    open_common(parser);
    parser->input.get = callback_next_byte;
    parser->input.peek = callback_peek_byte;
    parser->input.source.user = user;
    parser->input.source.user_get = get;
    parser->input.source.user_peek = peek;
}

void json_open_reader(json_parser *parser, json_reader *reader, json_read_fn read, void *user,
                      void *window, std::size_t size) {
    reader->read = read;
    reader->user = user;
    reader->window = static_cast<unsigned char *>(window);
    reader->size = size;
    reader->next = 0;
    reader->end = 0;
    reader->last_read = 0;
    reader->ended = false;
    open_common(parser);
    parser->input.get = reader_next_byte;
    parser->input.peek = reader_peek_byte;
    parser->input.source.user = reader;
    parser->input.source.user_get = nullptr;
    parser->input.source.user_peek = nullptr;
}

int json_source_get(json_parser *parser) {
    const int c = normalize_byte(parser->input.get(&parser->input));
    if (c == '\n') {
        ++parser->lineno;
    }
    return c;
}

int json_source_peek(json_parser *parser) {
    return normalize_byte(parser->input.peek(&parser->input));
}

} // extern "C"
