// Stream and callback sources, and raw access to whatever source a parser reads.
#include "internal.hpp"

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
