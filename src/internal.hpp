// What the library's files share and callers never see.
#ifndef TARNEL_INTERNAL_HPP
#define TARNEL_INTERNAL_HPP

#include "kernels.hpp"
#include "messages.hpp"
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

// Records the first error of a parser; later errors leave it in place.
void record_error(json_parser *parser, const char *format, ...) TARNEL_PRINTF_FORMAT(2, 3);

// The same for a message that names nothing.
inline void record_message(json_parser *parser, const char *message) {
    record_error(parser, "%s", message);
}

// The errors that name the byte read, or the end of text where there was
// none (c is -1): "unexpected end of text<suffix>" or "unexpected byte
// 'c'<suffix>"; "<expected> instead of end of text" or "<expected> instead
// of byte 'c'"; the last with "expected 'letter'" as <expected>.
void record_unexpected(json_parser *parser, int c, const char *suffix);
void record_expected(json_parser *parser, int c, const char *expected);
void record_expected_letter(json_parser *parser, int c, char letter);

// Allocates the first text buffer: 0, or -1 after recording "out of memory".
int text_allocate(json_parser *parser);

// Doubles the text buffer: 0, or -1 after recording "out of memory".
int text_grow(json_parser *parser);

// Fills the text from base to its end with the bytes at span, then doubles
// it, as text_grow.
int span_text_grow(json_parser *parser, std::size_t base, const unsigned char *span);

// The byte that a one-letter escape stands for, or -1 for any other letter.
inline int escaped_byte(int letter) {
    switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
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

// Which reader fits the source: the buffer, callback and stream readers only
// while the record's adapters are the library's own, so that a caller who
// replaced them gets exactly its own calls (through InputReader).
inline bool has_buffer_adapters(const json_input &input) {
    return input.get == buffer_next_byte && input.peek == buffer_peek_byte;
}
inline bool has_callback_adapters(const json_input &input) {
    return input.get == callback_next_byte && input.peek == callback_peek_byte;
}
inline bool has_stream_adapters(const json_input &input) {
    return input.get == stream_next_byte && input.peek == stream_peek_byte;
}

} // namespace tarnel

#endif // TARNEL_INTERNAL_HPP
