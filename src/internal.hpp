// What the library's files share and callers never see.
#ifndef TARNEL_INTERNAL_HPP
#define TARNEL_INTERNAL_HPP

#include "messages.hpp"
#include "platform.hpp"
#include "scan.hpp"
#include "tarnel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnel {

// stack_top when no container is open.
constexpr std::size_t no_frame = static_cast<std::size_t>(-1);
constexpr int end_of_input = -1;

// The pending slot's "no token".
constexpr json_token no_token = static_cast<json_token>(0);

// The steps every open shares: line 1, no error, no stack, no text, standard
// memory functions, streaming on.
void open_common(json_parser *parser);

// Passes over values as json_skip does, token by token as json_next would,
// the first begun by first, which json_next just returned: one, or else
// values until one that begins with until. Returns the first token of the
// last value passed over, or the JSON_TOK_ERROR or JSON_TOK_DONE that
// stopped it.
json_token skip_values(json_parser *parser, json_token first, bool one_value, json_token until);

// Records the first error of a parser; later errors leave it in place. The
// messages are in messages.hpp.
TARNEL_COLD void record_error(json_parser *parser, const char *format, ...)
    TARNEL_PRINTF_FORMAT(2, 3);

// Records a message that names no byte.
TARNEL_COLD void record_message(json_parser *parser, const char *message);

// Records "<expected> instead of end of text" where c is the end of the
// input, else "<expected> instead of byte 'c'".
TARNEL_COLD void record_instead_of(json_parser *parser, const char *expected, int c);

// Records "unexpected end of text<where>" where c is the end of the input,
// else "unexpected byte 'c'<where>".
TARNEL_COLD void record_unexpected(json_parser *parser, int c, const char *where);

// Allocates the first text buffer: 0, or -1 after recording "out of memory".
TARNEL_COLD int text_allocate(json_parser *parser);

// Doubles the text buffer: 0, or -1 after recording "out of memory".
TARNEL_COLD int text_grow(json_parser *parser);

// Starts a new token text at base (0, but past the texts that a batch keeps):
// 0, or -1 after recording "out of memory".
inline int text_reset(json_parser *parser, std::size_t base) {
    parser->text_length = base;
    if (parser->text == nullptr && text_allocate(parser) != 0) {
        return -1;
    }
    if (base == parser->text_capacity && text_grow(parser) != 0) {
        return -1;
    }
    parser->text[base] = '\0';
    return 0;
}

// text_append where the text is full: grows it, then appends.
TARNEL_COLD int text_grow_and_append(json_parser *parser, unsigned char byte);

// Appends one byte of token text: 0, or -1 after recording "out of memory".
// The growth is a call of its own, so that the byte waits in no register
// across it.
inline int text_append(json_parser *parser, unsigned char byte) {
    if (parser->text_length == parser->text_capacity) {
        return text_grow_and_append(parser, byte);
    }
    parser->text[parser->text_length++] = static_cast<char>(byte);
    return 0;
}

// The byte rules for a reader's bytes, which may be -1 at the end of the
// input: -1 becomes a large unsigned value, which neither rule takes.
inline bool is_space(int c) { return scan::is_space_byte(static_cast<unsigned>(c)); }
inline bool is_digit(int c) { return scan::is_digit_byte(static_cast<unsigned>(c)); }
inline bool is_plain_text(int c) { return scan::is_plain_byte(static_cast<unsigned>(c)); }

// The byte that a one-letter escape stands for, or -1 for any other letter.
inline int escaped_byte(int letter) {
    switch (letter) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '/':
        return '/';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return -1;
    }
}

// A callback may give a high byte in signed form (-128 to -2); every
// consumer takes the low 8 bits, and only -1 means the end of input.
inline int normalize_byte(int c) { return c == end_of_input ? end_of_input : (c & 0xFF); }

// Byte adapters installed in json_input by the opens.
int buffer_next_byte(json_input *input);
int buffer_peek_byte(json_input *input);
int stream_next_byte(json_input *input);
int stream_peek_byte(json_input *input);
int callback_next_byte(json_input *input);
int callback_peek_byte(json_input *input);
int reader_next_byte(json_input *input);
int reader_peek_byte(json_input *input);

// Refills a block reader's window once the parser has read it all: true if
// it holds bytes again; a failed read is recorded.
TARNEL_COLD bool refill_window(json_input *input, json_reader *reader);

} // namespace tarnel

#endif // TARNEL_INTERNAL_HPP
