// The string lexer: escapes, \u escapes and surrogate pairs, UTF-8
// validation. Templates over a reader, inlined into the token driver.
#ifndef TARNEL_STRINGS_HPP
#define TARNEL_STRINGS_HPP

#include "readers.hpp"

namespace tarnel {
namespace strings {

// Four hex digits give at most 0xFFFF, so all ones can never be a value that was read, and one
// return carries either the number or the failure.
constexpr std::uint64_t hex4_failed = ~static_cast<std::uint64_t>(0);

constexpr std::uint64_t high_surrogate_first = 0xD800;
constexpr std::uint64_t low_surrogate_first = 0xDC00;
// Clears the low ten bits, so one comparison tests a whole block of 1024 values: 0xD83D becomes
// 0xD800 and 0xDE00 becomes 0xDC00.
constexpr std::uint64_t surrogate_mask = ~static_cast<std::uint64_t>(0x3FF);

constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// hex_digit_value as a table, for the four digits of every escape.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = static_cast<signed char>(hex_digit_value(c));
        }
    }
};
inline constexpr HexDigits hex_digits{};

// Reads four hex digits, testing each as it is read.
template <class Reader>
std::uint64_t read_hex4(json_parser *parser, Reader &in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = in.get();
        if (c == end_of_input) {
            record_message(parser, messages::unterminated_unicode);
            return hex4_failed;
        }
        const int digit = hex_digits.value[static_cast<unsigned char>(c)];
        if (digit < 0) {
            record_error(parser, messages::invalid_unicode_byte, c);
            return hex4_failed;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Appends a code point as shortest-form UTF-8 through the record: in one
// copy where the text has room for the longest.
inline int append_code_point(json_parser *parser, std::uint64_t cp) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    int length;
    if (cp < 0x80) {
        bytes[0] = static_cast<unsigned char>(cp);
        length = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        length = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        length = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        length = 4;
    }
    if (parser->text_capacity - parser->text_length >= sizeof bytes) {
        std::memcpy(parser->text + parser->text_length, bytes, sizeof bytes);
        parser->text_length += static_cast<std::size_t>(length);
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        if (text_append(parser, bytes[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

// Reads the byte that must follow a high surrogate: a backslash, then u.
template <class Reader>
int expect_pair_byte(json_parser *parser, Reader &in, char expected) {
    const int c = in.get();
    if (c == end_of_input) {
        record_message(parser, messages::unterminated_unicode);
        return -1;
    }
    if (c != expected) {
        record_error(parser, messages::invalid_pair_continuation, c, expected);
        return -1;
    }
    return 0;
}

// The most bytes that an escape gets after its "\u": a pair's four hex
// digits, "\u" and four more.
constexpr std::size_t longest_unicode_escape = 10;

// After "\u": the code point of one escape, or of a surrogate pair written
// as two; hex4_failed where the error is recorded. It only gets bytes: what
// it writes is appended after it.
template <class Reader>
std::uint64_t read_escaped_code_point(json_parser *parser, Reader &in) {
    const std::uint64_t v = read_hex4(parser, in);
    if (v == hex4_failed) {
        return hex4_failed;
    }
    if ((v & surrogate_mask) == high_surrogate_first) {
        if (expect_pair_byte(parser, in, '\\') != 0 || expect_pair_byte(parser, in, 'u') != 0) {
            return hex4_failed;
        }
        const std::uint64_t w = read_hex4(parser, in);
        if (w == hex4_failed) {
            return hex4_failed;
        }
        if ((w & surrogate_mask) != low_surrogate_first) {
            record_error(parser, messages::pair_out_of_range, static_cast<unsigned long>(w));
            return hex4_failed;
        }
        return 0x10000 + ((v - high_surrogate_first) << 10) + (w - low_surrogate_first);
    }
    if ((v & surrogate_mask) == low_surrogate_first) {
        record_error(parser, messages::dangling_surrogate, static_cast<unsigned long>(v));
        return hex4_failed;
    }
    return v;
}

// The escape after its "\u", appended to the token text in the record: read
// in place where the source's bytes are in view. Out of line and not cold:
// text written with every non-ASCII character escaped has an escape every
// few bytes.
template <class Reader>
TARNEL_NOINLINE int read_unicode_escape(json_parser *parser, Reader &in) {
    const auto read = [parser](auto &reader)
                          TARNEL_ALWAYS_INLINE { return read_escaped_code_point(parser, reader); };
    const std::uint64_t cp = in.template in_view<longest_unicode_escape>(parser, read);
    return cp == hex4_failed ? -1 : append_code_point(parser, cp);
}

// Its call from the token's path, which is laid out as a cold path's: most
// strings have no escape of this kind.
template <class Reader>
TARNEL_NOINLINE TARNEL_COLD int lex_unicode_escape(json_parser *parser, Reader &in) {
    return read_unicode_escape(parser, in);
}

// A raw multi-byte sequence whose lead byte c was read and not taken by a
// run: all its bytes are read, then tested, then appended. Out of line,
// with the token text in the record.
template <class Reader>
TARNEL_NOINLINE TARNEL_COLD int lex_utf8_sequence(json_parser *parser, Reader &in, int c) {
    unsigned char staged[4];
    staged[0] = static_cast<unsigned char>(c);
    const int length = utf8_sequence_length(staged[0]);
    if (length == 0) {
        record_message(parser, messages::invalid_utf8_character);
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        staged[i] = static_cast<unsigned char>(in.get()); // end of input stages 0xFF
    }
    bool valid = second_byte_fits(staged[0], staged[1]);
    for (int i = 2; i < length; ++i) {
        valid = valid && is_continuation(staged[i]);
    }
    if (!valid) {
        record_message(parser, messages::invalid_utf8_text);
        return -1;
    }
    for (int i = 0; i < length; ++i) {
        if (text_append(parser, staged[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

// Runs fn(reader) out of line with the token text in the record: true where
// it gave 0.
template <class Reader, class Fn>
TARNEL_ALWAYS_INLINE inline bool text_call_out(Reader &in, TokenText &text, Fn fn) {
    text.store();
    const int result = in.call_out(fn);
    text.load();
    return result == 0;
}

// After a backslash.
template <class Reader>
TARNEL_ALWAYS_INLINE inline bool lex_escape(json_parser *parser, Reader &in, TokenText &text) {
    const int c = in.get();
    const int escaped = escaped_byte(c);
    if (escaped >= 0) {
        return text.put(in, escaped);
    }
    if (c == 'u') {
        return text_call_out(in, text, [parser](auto &reader) TARNEL_ALWAYS_INLINE {
            return lex_unicode_escape(parser, reader);
        });
    }
    if (c == end_of_input) {
        record_message(parser, messages::unterminated_escape);
    } else {
        record_error(parser, messages::invalid_escape, c);
    }
    return false;
}

// Takes a run of the string's bytes and returns the first that is not
// appended, consumed; name says that the run begins a member name. A reader
// that takes no runs gives every byte through get: a run of plain bytes is
// appended with the text's end held in a register, as far as the text has
// room.
template <class Reader>
TARNEL_ALWAYS_INLINE inline int get_past_run(Reader &in, TokenText &text, bool name) {
    in.copy_string_run(text, name);
    int c = in.get();
    if constexpr (!Reader::takes_runs) {
        unsigned char *dst = text.dst;
        unsigned char *const room_end = text.room_end;
        while (is_plain_text(c) && dst != room_end) {
            *dst++ = static_cast<unsigned char>(c);
            c = in.get();
        }
        text.dst = dst;
    }
    return c;
}

// A callback source's run takes UTF-8 sequences too.
TARNEL_ALWAYS_INLINE inline int get_past_run(CallbackReader &in, TokenText &text, bool) {
    return in.get_past_text(text);
}

// The string's text after the opening quote, into text; name says that it
// is a member name.
template <class Reader>
TARNEL_ALWAYS_INLINE inline json_token lex_text(json_parser *parser, Reader &in, TokenText &text,
                                                bool name) {
    for (bool first_run = true;; first_run = false) {
        const int c = get_past_run(in, text, name && first_run);
        if (likely(c == '"')) { // most strings are plain to their end
            return text.put(in, 0) ? JSON_TOK_STRING : JSON_TOK_ERROR;
        }
        if (is_plain_text(c)) {
            if (!text.put(in, c)) {
                return JSON_TOK_ERROR;
            }
        } else if (c == '\\') {
            if (!lex_escape(parser, in, text)) {
                return JSON_TOK_ERROR;
            }
        } else if (c == end_of_input) {
            record_message(parser, messages::unterminated_string);
            return JSON_TOK_ERROR;
        } else if (c == malformed_sequence) {
            record_message(parser, messages::invalid_utf8_text);
            return JSON_TOK_ERROR;
        } else if (c < 0x20) {
            record_message(parser, messages::control_character);
            return JSON_TOK_ERROR;
        } else if (in.copy_sequence_run(text)) { // a high byte, taken with what follows
            continue;
        } else if (!text_call_out(in, text, [parser, c](auto &reader) TARNEL_ALWAYS_INLINE {
                       return lex_utf8_sequence(parser, reader, c);
                   })) { // a high byte the run did not take
            return JSON_TOK_ERROR;
        }
    }
}

} // namespace strings

// After the opening quote. A batch over a buffer (pass_text) passes over a
// string of plain bytes that fits where its text would go, unwritten, and
// says so in passed; name tells it whether the string is a member name.
template <bool pass_text = false, class Reader>
TARNEL_ALWAYS_INLINE inline json_token lex_string(json_parser *parser, Reader &in, bool &passed,
                                                  bool name = false) {
    if constexpr (pass_text) {
        passed = in.pass_plain_string(parser, in.text_base, name);
        if (passed) {
            return JSON_TOK_STRING;
        }
    }
    TokenText text(parser);
    if (!text.start(in, in.text_base)) {
        return JSON_TOK_ERROR;
    }
    const json_token kind = strings::lex_text(parser, in, text, name);
    if (kind == JSON_TOK_STRING) {
        text.close();
    } else {
        text.close_failed(in.text_base);
    }
    return kind;
}

} // namespace tarnel

#endif // TARNEL_STRINGS_HPP
