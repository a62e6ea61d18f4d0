// What the library's files share and callers never see.
#ifndef TARNEL_INTERNAL_HPP
#define TARNEL_INTERNAL_HPP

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

#if defined(__GNUC__) || defined(__clang__)
#define TARNEL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TARNEL_PRINTF_FORMAT(fmt, args)
#endif

// The steps every open shares: line 1, no error, no stack, no text, standard
// memory functions, streaming on.
void open_common(json_parser *parser);

// Records the first error of a parser; later errors leave it in place.
void record_error(json_parser *parser, const char *format, ...) TARNEL_PRINTF_FORMAT(2, 3);

// Starts a new token text: 0, or -1 after recording "out of memory".
int text_reset(json_parser *parser);

// Doubles the text buffer: 0, or -1 after recording "out of memory".
int text_grow(json_parser *parser);

// Appends one byte of token text: 0, or -1 after recording "out of memory".
inline int text_append(json_parser *parser, unsigned char byte) {
    if (parser->text_length == parser->text_capacity && text_grow(parser) != 0) {
        return -1;
    }
    parser->text[parser->text_length++] = static_cast<char>(byte);
    return 0;
}

inline bool is_space(int c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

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

// The tokenizer is written once, over a reader with get() and peek().
// Each json_next picks the reader that fits the source.

// Any source, through the record's own get and peek: exactly the calls that
// the algorithms make, so a caller's functions see every one of them.
class InputReader {
public:
    explicit InputReader(json_parser *parser) : input_(&parser->input) {}
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    int get() { return normalize_byte(input_->get(input_)); }
    int peek() { return normalize_byte(input_->peek(input_)); }

private:
    json_input *input_;
};

// A buffer or string source read in place; position lives in a local and is
// written back when the reader goes out of scope.
class BufferReader {
public:
    explicit BufferReader(json_parser *parser)
        : input_(&parser->input), data_(parser->input.source.buffer),
          length_(parser->input.source.length), position_(parser->input.position) {}
    BufferReader(const BufferReader &) = delete;
    BufferReader &operator=(const BufferReader &) = delete;
    ~BufferReader() { input_->position = position_; }

    int get() { return position_ < length_ ? data_[position_++] : end_of_input; }
    int peek() const { return position_ < length_ ? data_[position_] : end_of_input; }

private:
    json_input *input_;
    const unsigned char *data_;
    std::size_t length_;
    std::size_t position_;
};

// A stdio stream locked once for the whole call and read without the
// per-byte lock; the same reads and the same single pushed-back byte as the
// stream adapters.
class StreamReader {
public:
    explicit StreamReader(json_parser *parser)
        : input_(&parser->input), stream_(parser->input.source.stream) {
        flockfile(stream_);
    }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;
    ~StreamReader() { funlockfile(stream_); }

    int get() {
        const int c = getc_unlocked(stream_);
        if (c != EOF) {
            ++input_->position;
        }
        return c;
    }
    int peek() {
        const int c = getc_unlocked(stream_);
        ungetc(c, stream_);
        return c;
    }

private:
    json_input *input_;
    FILE *stream_;
};

// Calls a reader-templated function with the reader that fits the source.
template <class Body>
json_token with_reader(json_parser *parser, Body body) {
    const json_input &input = parser->input;
    if (input.get == buffer_next_byte && input.peek == buffer_peek_byte) {
        BufferReader reader(parser);
        return body(reader);
    }
    if (input.get == stream_next_byte && input.peek == stream_peek_byte) {
        StreamReader reader(parser);
        return body(reader);
    }
    InputReader reader(parser);
    return body(reader);
}

// Lexers: entered after the first byte of the value was consumed.
template <class Reader> json_token lex_string(json_parser *parser, Reader &in);
template <class Reader> json_token lex_number(json_parser *parser, Reader &in, int c);

extern template json_token lex_string<InputReader>(json_parser *, InputReader &);
extern template json_token lex_number<InputReader>(json_parser *, InputReader &, int);
extern template json_token lex_string<BufferReader>(json_parser *, BufferReader &);
extern template json_token lex_number<BufferReader>(json_parser *, BufferReader &, int);
extern template json_token lex_string<StreamReader>(json_parser *, StreamReader &);
extern template json_token lex_number<StreamReader>(json_parser *, StreamReader &, int);

} // namespace tarnel

#endif // TARNEL_INTERNAL_HPP
