// The string lexer: escapes, \u escapes and surrogate pairs, UTF-8
// validation. A template over the reader, inlined into the token driver.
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

inline int hex_digit_value(int c) {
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

// Reads four hex digits, testing each as it is read.
template <class Reader>
TARNEL_ALWAYS_INLINE std::uint64_t read_hex4(json_parser *parser, Reader &in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = in.get();
        // Tested before the digit, because hex_digit_value returns -1 for this value too and the
        // text would then be reported as holding an invalid byte instead of ending early.
        if (c == end_of_input) {
            record_message(parser, messages::unterminated_in_unicode);
            return hex4_failed;
        }
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            record_error(parser, messages::invalid_unicode_byte, c);
            return hex4_failed;
        }
        // The first digit read is the highest: "00e9" gives 0, 0, 14 and then 14 * 16 + 9 = 0xE9.
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Appends a code point as shortest-form UTF-8.
template <class Reader>
TARNEL_ALWAYS_INLINE bool append_code_point(Reader &in, TokenText &text, std::uint64_t cp) {
    // Four bytes are enough, since the largest code point that lex_unicode_escape can build from a
    // pair is 0x10FFFF.
    unsigned char bytes[4];
    int length;
    if (cp < 0x80) {
        bytes[0] = static_cast<unsigned char>(cp);
        length = 1;
    } else if (cp < 0x800) {
        // For 0xE9 the bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        length = 2;
    } else if (cp < 0x10000) {
        // Surrogates fall in this range as well; lex_unicode_escape has to sort them out before it
        // calls, as nothing here rejects them.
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
    for (int i = 0; i < length; ++i) {
        if (!text.put(in, bytes[i])) {
            return false;
        }
    }
    return true;
}

// Reads the byte that must follow a high surrogate: a backslash, then u.
template <class Reader>
TARNEL_ALWAYS_INLINE int expect_pair_byte(json_parser *parser, Reader &in, char expected) {
    // The byte is consumed even when it turns out to be the wrong one.
    const int c = in.get();
    if (c == end_of_input) {
        record_message(parser, messages::unterminated_in_unicode);
        return -1;
    }
    if (c != expected) {
        record_error(parser, messages::invalid_pair_continuation, c, expected);
        return -1;
    }
    // Success is 0 here, unlike the bool functions around it, so the caller compares with 0.
    return 0;
}

// After "\u": one escape, or a surrogate pair written as two.
template <class Reader>
TARNEL_ALWAYS_INLINE bool lex_unicode_escape(json_parser *parser, Reader &in, TokenText &text) {
    const std::uint64_t v = read_hex4(parser, in);
    if (v == hex4_failed) {
        return false;
    }
    if ((v & surrogate_mask) == high_surrogate_first) {
        // The second call runs only if the backslash matched, so the error recorded is that of the
        // first wrong byte.
        if (expect_pair_byte(parser, in, '\\') != 0 || expect_pair_byte(parser, in, 'u') != 0) {
            return false;
        }
        const std::uint64_t w = read_hex4(parser, in);
        if (w == hex4_failed) {
            return false;
        }
        // Another high surrogate fails here too. Past this test, w - low_surrogate_first lies in 0
        // to 0x3FF, which the sum below relies on.
        if ((w & surrogate_mask) != low_surrogate_first) {
            record_error(parser, messages::pair_continuation_out_of_range,
                         static_cast<unsigned long>(w));
            return false;
        }
        // Each half supplies ten bits: for D83D and DE00, 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        const std::uint64_t cp =
            0x10000 + ((v - high_surrogate_first) << 10) + (w - low_surrogate_first);
        return append_code_point(in, text, cp);
    }
    // A low half is valid only when read as w above, so one met first has no partner.
    if ((v & surrogate_mask) == low_surrogate_first) {
        record_error(parser, messages::dangling_surrogate, static_cast<unsigned long>(v));
        return false;
    }
    return append_code_point(in, text, v);
}

// After a backslash.
template <class Reader>
TARNEL_ALWAYS_INLINE bool lex_escape(json_parser *parser, Reader &in, TokenText &text) {
    const int c = in.get();
    if (c == end_of_input) {
        record_message(parser, messages::unterminated_in_escape);
        return false;
    }
    const int escaped = escaped_byte(c);
    if (escaped >= 0) {
        return text.put(in, escaped);
    }
    // Reached only while escaped_byte gives a negative result for 'u'.
    if (c == 'u') {
        return lex_unicode_escape(parser, in, text);
    }
    record_error(parser, messages::invalid_escaped_byte, c);
    return false;
}

// A raw multi-byte sequence: all its bytes are read, then tested, then
// appended.
template <class Reader>
TARNEL_ALWAYS_INLINE bool lex_utf8_sequence(json_parser *parser, Reader &in, TokenText &text,
                                            int c) {
    unsigned char staged[4];
    staged[0] = static_cast<unsigned char>(c);
    const int length = utf8_sequence_length(staged[0]);
    if (length == 0) {
        record_message(parser, messages::invalid_utf8_character);
        return false;
    }
    // The loop does not stop at the end of input: 0xFF occurs nowhere in valid UTF-8, so the check
    // below rejects a cut-off sequence as invalid text.
    for (int i = 1; i < length; ++i) {
        staged[i] = static_cast<unsigned char>(in.get()); // end of input stages 0xFF
    }
    if (!utf8_sequence_valid(staged, length)) {
        record_message(parser, messages::invalid_utf8_text);
        return false;
    }
    // Appending starts only after the whole sequence has passed, so no byte of a bad one enters
    // the text.
    for (int i = 0; i < length; ++i) {
        if (!text.put(in, staged[i])) {
            return false;
        }
    }
    return true;
}

// After the opening quote, into a started text.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token lex_string_text(json_parser *parser, Reader &in, TokenText &text) {
    for (;;) {
        // Whatever byte this leaves next is handled singly below, and the loop then tries for
        // another run.
        in.copy_string_run(text);
        const int c = in.get();
        // Where a run was taken, the quote is what most often ends it.
        if (c == '"') {
            return text.finish(in) ? JSON_TOK_STRING : JSON_TOK_ERROR;
        }
        if (is_plain(c)) {
            if (!text.put(in, c)) {
                return JSON_TOK_ERROR;
            }
            continue;
        }
        if (c == '\\') {
            if (!lex_escape(parser, in, text)) {
                return JSON_TOK_ERROR;
            }
        } else if (c == end_of_input) {
            // This case must precede the c < 0x20 test, which the negative end_of_input would also
            // satisfy.
            record_message(parser, messages::unterminated_string);
            return JSON_TOK_ERROR;
        } else if (c < 0x20) {
            record_message(parser, messages::control_character);
            return JSON_TOK_ERROR;
        } else if (!lex_utf8_sequence(parser, in, text, c)) { // a high byte
            return JSON_TOK_ERROR;
        }
    }
}

} // namespace strings

// After the opening quote.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token lex_string(json_parser *parser, Reader &in) {
    // A reader that sets spans_strings to false need not have pass_plain_string, since the
    // discarded branch is not instantiated.
    if constexpr (Reader::spans_strings) {
        bool failed = false;
        if (in.pass_plain_string(parser, failed)) {
            return JSON_TOK_STRING;
        }
        // False without failed means that the string was not taken; the general path below then
        // expects the reader still to be just after the opening quote.
        if (failed) {
            return JSON_TOK_ERROR;
        }
    }
    TokenText text(parser, in);
    const json_token kind =
        text.start(in) ? strings::lex_string_text(parser, in, text) : JSON_TOK_ERROR;
    // Runs even when start or the lexing failed, with kind passing on the outcome.
    text.close(kind);
    return kind;
}

} // namespace tarnel

#endif // TARNEL_STRINGS_HPP
