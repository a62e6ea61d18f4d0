// Tokens read straight from bytes in memory: a buffer or string source, or
// the part of a stdio stream's buffer that is already filled.
//
// This reader takes only the common tokens whole, with their whitespace
// before them, and changes nothing in the record until a token is complete
// (but the bytes of a string's text, which the byte path overwrites in turn
// as soon as it reaches the same opening quote). Whatever it does not take (an error, a \u escape, the end of the bytes in
// view, a token text or a stack that would have to grow, the text's first
// allocation, what follows a complete top-level value) it leaves untouched
// and answers no_token, so that the byte-at-a-time lexers read the same token
// from the same state. Where it does take a token, it leaves text,
// text_length, the stack, the counts and the lines exactly as those lexers
// would, and it never calls a memory function.
#ifndef TARNEL_IN_PLACE_HPP
#define TARNEL_IN_PLACE_HPP

#include "internal.hpp"

#include <cstring>

namespace tarnel {
namespace in_place {

using byte = unsigned char;

// The bytes in view and the line feeds passed over so far. The caller
// stores p as the source's new position and adds lines to lineno once a
// token has been read.
struct Cursor {
    const byte *p;
    const byte *end;
    std::size_t lines;
};

// Skips whitespace; false if the bytes in view end first.
inline bool skip_space(Cursor &in) {
    if (in.p != in.end && scan::is_space_byte(*in.p)) {
        in.p = scan::skip_spaces(in.p, in.end, in.lines);
    }
    return in.p != in.end;
}

// The first byte of [p, end) that is not a digit, or end.
inline const byte *end_of_digits(const byte *p, const byte *end) {
    while (p != end && scan::is_digit_byte(*p)) {
        ++p;
    }
    return p;
}

// At the opening quote: the string's decoded text with its NUL, as far as
// it needs nothing but copies and one-letter escapes and fits in the text
// as it is.
inline json_token read_string(json_parser *parser, Cursor &in) {
    byte *const text = reinterpret_cast<byte *>(parser->text);
    if (text == nullptr) {
        return no_token;
    }
    byte *dst = text;
    byte *const room_end = text + parser->text_capacity;
    const byte *src = in.p + 1;
    const byte *const end = in.end;
    for (;;) {
        scan::copy_plain(src, end, dst, room_end);
        if (src == end || dst == room_end) {
            return no_token;
        }
        const unsigned c = *src;
        if (c == '"') {
            *dst++ = '\0';
            parser->text_length = static_cast<std::size_t>(dst - text);
            in.p = src + 1;
            return JSON_TOK_STRING;
        }
        if (c == '\\') {
            const int escaped = end - src >= 2 ? escaped_byte(src[1]) : -1;
            if (escaped < 0) {
                return no_token;
            }
            *dst++ = static_cast<byte>(escaped);
            src += 2;
            continue;
        }
        if (c < 0x80) {
            return no_token; // a control byte
        }
        const std::ptrdiff_t length = scan::valid_sequence_at(src, end);
        if (length == 0 || room_end - dst < length) {
            return no_token;
        }
        for (std::ptrdiff_t i = 0; i < length; ++i) {
            dst[i] = src[i];
        }
        src += length;
        dst += length;
    }
}

// At '-' or a digit: a well-formed number. Where the bytes in view may not
// be the last (final_end false), a number that reaches their end is left,
// since more digits may follow.
template <bool final_end>
json_token read_number(json_parser *parser, Cursor &in) {
    if (parser->text == nullptr) {
        return no_token;
    }
    const byte *const end = in.end;
    const byte *p = in.p;
    p += *p == '-' ? 1 : 0;
    if (p == end || !scan::is_digit_byte(*p)) {
        return no_token;
    }
    p = *p == '0' ? p + 1 : end_of_digits(p + 1, end);
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !scan::is_digit_byte(*p)) {
            return no_token;
        }
        p = end_of_digits(p + 1, end);
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        p += p != end && (*p == '+' || *p == '-') ? 1 : 0;
        if (p == end || !scan::is_digit_byte(*p)) {
            return no_token;
        }
        p = end_of_digits(p + 1, end);
    }
    if (!final_end && p == end) {
        return no_token;
    }
    const auto length = static_cast<std::size_t>(p - in.p);
    if (length >= parser->text_capacity) {
        return no_token; // the text would grow on the byte path
    }
    std::memcpy(parser->text, in.p, length);
    parser->text[length] = '\0';
    parser->text_length = length + 1;
    in.p = p;
    return JSON_TOK_NUMBER;
}

inline json_token read_keyword(Cursor &in, const char *word, std::size_t length, json_token kind) {
    if (static_cast<std::size_t>(in.end - in.p) < length || std::memcmp(in.p, word, length) != 0) {
        return no_token;
    }
    in.p += length;
    return kind;
}

inline json_token open_container(json_parser *parser, Cursor &in, json_token kind) {
    const std::size_t index = parser->stack_top + 1; // all-ones wraps to 0
    if (index >= parser->stack_capacity) {
        return no_token; // the stack would grow on the byte path
    }
    parser->stack_top = index;
    parser->stack[index].kind = kind;
    parser->stack[index].count = 0;
    ++in.p;
    return kind;
}

// At the first byte of a value; counts the value once it is read.
template <bool final_end>
json_token read_value(json_parser *parser, Cursor &in) {
    json_token kind = no_token;
    switch (*in.p) {
    case '"':
        kind = read_string(parser, in);
        break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        kind = read_number<final_end>(parser, in);
        break;
    case '{':
        kind = open_container(parser, in, JSON_TOK_OBJECT);
        break;
    case '[':
        kind = open_container(parser, in, JSON_TOK_ARRAY);
        break;
    case 't':
        kind = read_keyword(in, "true", 4, JSON_TOK_TRUE);
        break;
    case 'f':
        kind = read_keyword(in, "false", 5, JSON_TOK_FALSE);
        break;
    case 'n':
        kind = read_keyword(in, "null", 4, JSON_TOK_NULL);
        break;
    default:
        break;
    }
    if (kind != no_token) {
        ++parser->value_count;
    }
    return kind;
}

inline json_token close_container(json_parser *parser, Cursor &in, json_token end_kind) {
    --parser->stack_top; // 0 wraps to all-ones
    ++in.p;
    return end_kind;
}

// In an array, at the first byte past whitespace.
template <bool final_end>
json_token next_in_array(json_parser *parser, Cursor &in, json_frame &frame) {
    if (*in.p == ']') {
        return close_container(parser, in, JSON_TOK_ARRAY_END);
    }
    const std::int64_t count = frame.count;
    if (count != 0) {
        if (*in.p != ',') {
            return no_token;
        }
        ++in.p;
        if (!skip_space(in)) {
            return no_token;
        }
    }
    const json_token kind = read_value<final_end>(parser, in);
    if (kind != no_token) {
        frame.count = count + 1;
    }
    return kind;
}

// In an object, at the first byte past whitespace.
template <bool final_end>
json_token next_in_object(json_parser *parser, Cursor &in, json_frame &frame) {
    const std::int64_t count = frame.count;
    if ((count & 1) != 0) { // after a member name
        if (*in.p != ':') {
            return no_token;
        }
        ++in.p;
        if (!skip_space(in)) {
            return no_token;
        }
        const json_token kind = read_value<final_end>(parser, in);
        if (kind != no_token) {
            frame.count = count + 1;
        }
        return kind;
    }
    if (*in.p == '}') {
        return close_container(parser, in, JSON_TOK_OBJECT_END);
    }
    if (count != 0) {
        if (*in.p != ',') {
            return no_token;
        }
        ++in.p;
        if (!skip_space(in)) {
            return no_token;
        }
    }
    if (*in.p != '"' || read_string(parser, in) == no_token) {
        return no_token;
    }
    ++parser->value_count;
    frame.count = count + 1;
    return JSON_TOK_STRING;
}

// The next token, or no_token with the record unchanged.
template <bool final_end>
json_token read_token(json_parser *parser, Cursor &in) {
    const std::size_t top = parser->stack_top;
    if (top == no_frame) {
        if (parser->value_count != 0 || !skip_space(in)) {
            return no_token;
        }
        return read_value<final_end>(parser, in);
    }
    if (!skip_space(in)) {
        return no_token;
    }
    json_frame &frame = parser->stack[top];
    if (frame.kind == JSON_TOK_ARRAY) {
        return next_in_array<final_end>(parser, in, frame);
    }
    return next_in_object<final_end>(parser, in, frame);
}

} // namespace in_place
} // namespace tarnel

#endif // TARNEL_IN_PLACE_HPP
