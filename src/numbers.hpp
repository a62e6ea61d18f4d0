// The number lexer: the grammar of a number token, its text copied as
// written. A template over the reader, inlined into the token driver; the
// conversion to a double is numbers.cpp.
#ifndef TARNEL_NUMBERS_HPP
#define TARNEL_NUMBERS_HPP

#include "readers.hpp"

namespace tarnel {
namespace numbers {

// Reads a run of one or more digits; c is what peek() gives at the run's
// place. On success, after is what peek() gives past the run.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE bool lex_digits(json_parser *parser, Reader &in, Text &text, int c,
                                     int &after) {
    if (!is_digit(c)) {
        record_expected(parser, c, messages::expected_digit);
        return false;
    }
    // A reader that sees the digits ahead takes the run at once, the first
    // digit included; the loop goes on only where the text's room or the
    // bytes in view ran out.
    const int after_run = in.copy_digit_run(text);
    if (after_run != not_looked) {
        c = after_run;
        if (!is_digit(c)) {
            after = c;
            return true;
        }
    }
    do {
        in.get();
        if (!text.put(in, c)) {
            return false;
        }
        const int looked = in.copy_digit_run(text);
        c = looked != not_looked ? looked : in.peek();
    } while (is_digit(c));
    after = c;
    return true;
}

// The part after e or E: an optional sign, then digits.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE bool lex_exponent(json_parser *parser, Reader &in, Text &text) {
    const int c = in.peek();
    int after = 0;
    if (c == '+' || c == '-') {
        in.get();
        return text.put(in, c) && lex_digits(parser, in, text, in.peek(), after);
    }
    if (is_digit(c)) {
        return lex_digits(parser, in, text, in.peek_again(c), after);
    }
    record_unexpected(parser, c, messages::in_number);
    return false;
}

// The integer part's first digit, after an optional '-'; -1 after an error.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE int lex_first_digit(json_parser *parser, Reader &in, Text &text, int c) {
    if (c != '-') {
        return c;
    }
    const int first = in.get();
    if (!is_digit(first)) {
        record_unexpected(parser, first, messages::in_number);
        return end_of_input;
    }
    return text.put(in, first) ? first : end_of_input;
}

// Entered with the first byte, '-' or a digit, consumed; stops in front of
// the first byte that cannot continue the number. Where the grammar looks
// at a byte again, it peeks again (peek_again): the readers over a caller's
// functions call peek once more, as the byte loops always did, and the
// readers over memory give back the byte they saw.
template <class Reader, class Text>
TARNEL_ALWAYS_INLINE json_token lex_number_text(json_parser *parser, Reader &in, Text &text,
                                                int c) {
    if (!text.put(in, c)) {
        return JSON_TOK_ERROR;
    }
    const int first = lex_first_digit(parser, in, text, c);
    if (first == end_of_input) {
        return JSON_TOK_ERROR;
    }
    int next = first == '0' ? in.peek() : in.copy_digit_run(text);
    if (next == not_looked) {
        // A reader that took no run looks at the byte after the first digit.
        next = in.peek();
        if (is_digit(next) && !lex_digits(parser, in, text, in.peek_again(next), next)) {
            return JSON_TOK_ERROR;
        }
        next = in.peek_again(next);
    } else if (first != '0' && is_digit(next) && !lex_digits(parser, in, text, next, next)) {
        return JSON_TOK_ERROR; // the run stopped where the room or the view ended
    }
    if (next != '.' && next != 'e' && next != 'E') {
        return text.finish(in) ? JSON_TOK_NUMBER : JSON_TOK_ERROR;
    }
    if (next == '.') {
        in.get();
        if (!text.put(in, '.') || !lex_digits(parser, in, text, in.peek(), next)) {
            return JSON_TOK_ERROR;
        }
    }
    // The exponent test looks once more, after a fraction or not: a callback
    // source sees the same calls either way.
    next = in.peek_again(next);
    if (next == 'e' || next == 'E') {
        in.get();
        if (!text.put(in, next) || !lex_exponent(parser, in, text)) {
            return JSON_TOK_ERROR;
        }
    }
    return text.finish(in) ? JSON_TOK_NUMBER : JSON_TOK_ERROR;
}

} // namespace numbers

template <class Reader>
TARNEL_ALWAYS_INLINE json_token lex_number(json_parser *parser, Reader &in, int c) {
    typename Reader::VerbatimText text(parser, in);
    const json_token kind =
        text.start(in) ? numbers::lex_number_text(parser, in, text, c) : JSON_TOK_ERROR;
    text.close(kind);
    return kind;
}

} // namespace tarnel

#endif // TARNEL_NUMBERS_HPP
