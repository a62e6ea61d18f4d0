// The number lexer, and the conversion of token text to a double.
#include "internal.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <system_error>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif

namespace tarnel {
namespace {

// Reads a run of one or more digits.
template <class Reader>
int lex_digits(json_parser *parser, Reader &in) {
    int c = in.peek();
    if (!is_digit(c)) {
        if (c == end_of_input) {
            record_error(parser, "expected digit instead of end of text");
        } else {
            record_error(parser, "expected digit instead of byte '%c'", c);
        }
        return -1;
    }
    do {
        in.get();
        if (text_append(parser, static_cast<unsigned char>(c)) != 0) {
            return -1;
        }
        in.copy_digit_run(parser);
        c = in.peek();
    } while (is_digit(c));
    return 0;
}

// The part after e or E: an optional sign, then digits.
template <class Reader>
int lex_exponent(json_parser *parser, Reader &in) {
    const int c = in.peek();
    if (c == '+' || c == '-') {
        in.get();
        if (text_append(parser, static_cast<unsigned char>(c)) != 0) {
            return -1;
        }
        return lex_digits(parser, in);
    }
    if (is_digit(c)) {
        return lex_digits(parser, in);
    }
    if (c == end_of_input) {
        record_error(parser, "unexpected end of text in number");
    } else {
        record_error(parser, "unexpected byte '%c' in number", c);
    }
    return -1;
}

// The integer part's first digit, after an optional '-'.
template <class Reader>
int lex_first_digit(json_parser *parser, Reader &in, int c) {
    if (c != '-') {
        return c;
    }
    const int first = in.get();
    if (first == end_of_input) {
        record_error(parser, "unexpected end of text in number");
        return end_of_input;
    }
    if (!is_digit(first)) {
        record_error(parser, "unexpected byte '%c' in number", first);
        return end_of_input;
    }
    return text_append(parser, static_cast<unsigned char>(first)) == 0 ? first : end_of_input;
}

} // namespace

// Entered with the first byte, '-' or a digit, consumed; stops in front of
// the first byte that cannot continue the number.
template <class Reader>
json_token lex_number(json_parser *parser, Reader &in, int c) {
    if (text_reset(parser) != 0 || text_append(parser, static_cast<unsigned char>(c)) != 0) {
        return JSON_TOK_ERROR;
    }
    const int first = lex_first_digit(parser, in, c);
    if (first == end_of_input) {
        return JSON_TOK_ERROR;
    }
    if (first != '0' && is_digit(in.peek()) && lex_digits(parser, in) != 0) {
        return JSON_TOK_ERROR;
    }
    int next = in.peek();
    if (next == '.') {
        in.get();
        if (text_append(parser, '.') != 0 || lex_digits(parser, in) != 0) {
            return JSON_TOK_ERROR;
        }
        next = in.peek();
    }
    if (next == 'e' || next == 'E') {
        in.get();
        if (text_append(parser, static_cast<unsigned char>(next)) != 0 ||
            lex_exponent(parser, in) != 0) {
            return JSON_TOK_ERROR;
        }
    }
    return text_append(parser, 0) == 0 ? JSON_TOK_NUMBER : JSON_TOK_ERROR;
}

template json_token lex_number<InputReader>(json_parser *, InputReader &, int);
template json_token lex_number<BufferReader>(json_parser *, BufferReader &, int);
template json_token lex_number<StreamReader>(json_parser *, StreamReader &, int);
template json_token lex_number<CallbackReader>(json_parser *, CallbackReader &, int);

namespace {

// True when text[0, length) is exactly one number of the JSON grammar.
[[maybe_unused]] bool is_json_number(const char *text, std::size_t length) {
    const char *p = text;
    const char *const end = text + length;
    auto digits = [&p, end]() {
        const char *start = p;
        while (p != end && is_digit(static_cast<unsigned char>(*p))) {
            ++p;
        }
        return p != start;
    };
    if (p != end && *p == '-') {
        ++p;
    }
    if (p != end && *p == '0') {
        ++p;
    } else if (!digits()) {
        return false;
    }
    if (p != end && *p == '.') {
        ++p;
        if (!digits()) {
            return false;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (!digits()) {
            return false;
        }
    }
    return p == end;
}

// strtod as in the "C" locale, whatever the locale of the process or thread.
double strtod_c_locale(const char *text) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) {
        return std::strtod(text, nullptr);
    }
    const double value = strtod_l(text, nullptr, c_locale);
    freelocale(c_locale);
    return value;
}

// Longest text converted from a copy on the stack.
constexpr std::size_t stack_copy_size = 512;

// Converts bytes that have no NUL among them (what a failed token leaves)
// without reading past them: a NUL-terminated copy is converted instead.
double convert_unterminated(const json_parser *parser) {
    const std::size_t length = parser->text_length;
    char local[stack_copy_size];
    char *copy = local;
    if (length >= stack_copy_size) {
        copy = static_cast<char *>(parser->memory.malloc_fn(length + 1));
        if (copy == nullptr) {
            return 0.0;
        }
    }
    std::memcpy(copy, parser->text, length);
    copy[length] = '\0';
    const double value = strtod_c_locale(copy);
    if (copy != local) {
        parser->memory.free_fn(copy);
    }
    return value;
}

} // namespace
} // namespace tarnel

using namespace tarnel;

extern "C" double json_get_number(const json_parser *parser) {
    const char *text = parser->text;
    const std::size_t length = parser->text_length;
    if (text == nullptr) {
        return 0.0;
    }
    // The common case, a number token: its text ends in its one NUL. Some
    // standard libraries (libc++ until its floating-point support) have no
    // from_chars for double; strtod_l gives the same value, only slower.
#if defined(__cpp_lib_to_chars)
    if (length >= 2 && text[length - 1] == '\0' && is_json_number(text, length - 1)) {
        double value = 0.0;
        const auto result = std::from_chars(text, text + length - 1, value);
        if (result.ec == std::errc() && result.ptr == text + length - 1) {
            return value;
        }
    }
#endif
    if (std::memchr(text, '\0', length) == nullptr) {
        return convert_unterminated(parser);
    }
    return strtod_c_locale(text);
}
