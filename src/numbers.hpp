// The number lexer: a template over a reader, inlined into the token driver.
// The conversion of a number's text to a double is in numbers.cpp.
#ifndef TARNEL_NUMBERS_HPP
#define TARNEL_NUMBERS_HPP

#include "readers.hpp"

namespace tarnel {
namespace numbers {

// What the digit readers return after an error.
constexpr int digits_failed = -4;

// A reader that takes no runs gives every digit through get, each looked
// at first: from c, a digit just peeked, they are appended with the text's
// end held in a register, as far as the text has room. False where the room
// ran out first, with c the digit to append next; else c is the byte peeked
// after them.
template <class Reader>
TARNEL_ALWAYS_INLINE inline bool append_digits(Reader &in, TokenText &text, int &c) {
    unsigned char *dst = text.dst;
    unsigned char *const room_end = text.room_end;
    while (dst != room_end) {
        in.get();
        *dst++ = static_cast<unsigned char>(c);
        c = in.peek();
        if (!is_digit(c)) {
            text.dst = dst;
            return true;
        }
    }
    text.dst = dst;
    return false;
}

TARNEL_ALWAYS_INLINE inline bool append_digits(CallbackReader &in, TokenText &text, int &c) {
    return in.take_digits(text, c);
}

// The digits from c on, a digit looked at and not yet taken, where the
// text's room has run out: each is appended as the text grows.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE inline int append_digits_growing(Reader &in, Text &text, int c) {
    do {
        text.get(in);
        if (!text.put(in, c)) {
            return digits_failed;
        }
        c = in.copy_digit_run(text);
        if (c == not_looked) {
            c = text.peek(in);
        }
    } while (is_digit(c));
    return c;
}

// Whether c, the byte after a run of digits, ends them: over bytes that all
// stay in view a run takes every digit, and the byte after it never is one.
template <class Reader>
TARNEL_ALWAYS_INLINE inline bool ends_digits(int c) {
    return Reader::whole_in_view || !is_digit(c);
}

// A run of one or more digits from c, just peeked; returns the byte peeked
// after them.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE inline int lex_digits(json_parser *parser, Reader &in, Text &text, int c) {
    if (!is_digit(c)) {
        if (text.before_error(in)) {
            record_instead_of(parser, messages::expected_digit, c);
        }
        return digits_failed;
    }
    // A reader that sees the digits ahead takes the run at once, the first
    // digit included; the loop goes on only where the text's room ran out.
    if constexpr (Reader::takes_runs) {
        c = in.copy_digit_run(text);
        if (ends_digits<Reader>(c)) {
            return c;
        }
    } else if (append_digits(in, text, c)) {
        return c;
    }
    return append_digits_growing(in, text, c);
}

// The digits after a first digit, none or more; returns the byte peeked
// after them. A reader that sees the digits ahead takes them at once.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE inline int lex_more_digits(json_parser *parser, Reader &in, Text &text) {
    if constexpr (Reader::takes_runs) {
        const int c = in.copy_digit_run(text);
        return ends_digits<Reader>(c) ? c : append_digits_growing(in, text, c);
    } else {
        const int c = text.peek(in);
        return is_digit(c) ? lex_digits(parser, in, text, in.peek_again(c)) : c;
    }
}

// The part after e or E: an optional sign, then digits. Returns the byte
// peeked after them.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE inline int lex_exponent(json_parser *parser, Reader &in, Text &text) {
    const int c = text.peek(in);
    if (c == '+' || c == '-') {
        text.get(in);
        if (!text.put(in, c)) {
            return digits_failed;
        }
        return lex_digits(parser, in, text, text.peek(in));
    }
    if (is_digit(c)) {
        return lex_digits(parser, in, text, in.peek_again(c));
    }
    if (text.before_error(in)) {
        record_unexpected(parser, c, messages::in_number);
    }
    return digits_failed;
}

// The number from its first byte c, '-' or a digit, consumed; stops in front
// of the first byte that cannot continue it. The callers' readers see the
// same calls, peek for peek, whatever the path: where the grammar looks at a
// byte again, peek_again asks the readers over a caller's functions again.
template <bool pass_text, class Reader, class Text>
TARNEL_ALWAYS_INLINE inline json_token lex_number_text(json_parser *parser, Reader &in, Text &text,
                                                       int c) {
    text.put_first(c);
    int first = c;
    if (c == '-') {
        first = text.get(in);
        if (!is_digit(first)) { // the end of input included
            if (text.before_error(in)) {
                record_unexpected(parser, first, messages::in_number);
            }
            return JSON_TOK_ERROR;
        }
        if (!text.put(in, first)) {
            return JSON_TOK_ERROR;
        }
    }
    int next;
    if (first != '0') {
        next = lex_more_digits(parser, in, text);
        if (next == digits_failed) {
            return JSON_TOK_ERROR;
        }
        next = in.peek_again(next);
    } else {
        next = text.peek(in);
    }
    if (next == '.') {
        text.get(in);
        if (!text.put(in, '.')) {
            return JSON_TOK_ERROR;
        }
        next = lex_digits(parser, in, text, text.peek(in));
        if (next == digits_failed) {
            return JSON_TOK_ERROR;
        }
        next = in.peek_again(next);
    } else if (next == 'e' || next == 'E') {
        // The exponent test peeks once more, after a fraction or not: a
        // callback source sees the same calls either way.
        next = in.peek_again(next);
    } else {
        return text.template finish<pass_text>(in) ? JSON_TOK_NUMBER : JSON_TOK_ERROR;
    }
    if (next == 'e' || next == 'E') {
        text.get(in);
        if (!text.put(in, next) || lex_exponent(parser, in, text) == digits_failed) {
            return JSON_TOK_ERROR;
        }
    }
    return text.template finish<pass_text>(in) ? JSON_TOK_NUMBER : JSON_TOK_ERROR;
}

} // namespace numbers

// A number from its first byte c, consumed. Over bytes that stay in view its
// text is a span of them, copied once when it ends; a batch over a buffer
// (pass_text) leaves it unwritten. first is then where it starts.
template <bool pass_text = false, class Reader>
TARNEL_ALWAYS_INLINE inline json_token lex_number(json_parser *parser, Reader &in, int c,
                                                  const unsigned char *&first) {
    if constexpr (Reader::takes_runs) {
        SpanText<Reader> text(parser);
        if (!text.start(in, in.text_base)) {
            return JSON_TOK_ERROR;
        }
        first = text.first();
        const json_token kind = numbers::lex_number_text<pass_text>(parser, in, text, c);
        if (kind == JSON_TOK_ERROR) {
            text.close_failed(in);
        }
        return kind;
    } else {
        static_assert(!pass_text, "texts are passed over only over a buffer");
        TokenText text(parser);
        if (!text.start(in, in.text_base)) {
            return JSON_TOK_ERROR;
        }
        const json_token kind = numbers::lex_number_text<false>(parser, in, text, c);
        text.close();
        return kind;
    }
}

} // namespace tarnel

#endif // TARNEL_NUMBERS_HPP
