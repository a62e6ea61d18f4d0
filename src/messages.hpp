// The library's error messages, all of them, as json_get_error gives them.
// A message that names a byte is written by one of the two helpers below,
// which also give its form for the end of the text.
#ifndef TARNEL_MESSAGES_HPP
#define TARNEL_MESSAGES_HPP

#include <cstddef>

namespace tarnel {
namespace messages {

constexpr char out_of_memory[] = "out of memory";

// The pairs that name the byte found, or the end of the text.
constexpr char instead_of_end[] = "%s instead of end of text";
constexpr char instead_of_byte[] = "%s instead of byte '%c'";
constexpr char unexpected_end[] = "unexpected end of text%s";
constexpr char unexpected_byte[] = "unexpected byte '%c'%s";
constexpr char read_error[] = "read error";

// Structure.
constexpr char end_of_text[] = "unexpected end of text";
constexpr char byte_in_value[] = "unexpected byte '%c' in value";
constexpr char expected_colon[] = "expected ':' after member name";
constexpr char expected_comma_or_end[] = "expected ',' or '}' after member value";
constexpr char expected_name[] = "expected member name";
constexpr char expected_name_or_end[] = "expected member name or '}'";
constexpr char expected_end_of_text[] = "expected end of text";
// A keyword's next letter goes between the quotes.
constexpr char expected_letter[] = "expected ' '";
constexpr std::size_t expected_letter_at = sizeof expected_letter - 3;

// Numbers.
constexpr char expected_digit[] = "expected digit";
constexpr char in_number[] = " in number";

// Strings.
constexpr char unterminated_string[] = "unterminated string literal";
constexpr char unterminated_escape[] = "unterminated string literal in escape";
constexpr char unterminated_unicode[] = "unterminated string literal in Unicode";
constexpr char control_character[] = "unescaped control character in string";
constexpr char invalid_escape[] = "invalid escaped byte '%c'";
constexpr char invalid_unicode_byte[] = "invalid escape Unicode byte '%c'";
constexpr char invalid_pair_continuation[] =
    "invalid continuation for surrogate pair '%c', expected '%c'";
constexpr char pair_out_of_range[] =
    "surrogate pair continuation \\u%04lx out of range (dc00-dfff)";
constexpr char dangling_surrogate[] = "dangling surrogate \\u%04lx";
constexpr char invalid_utf8_character[] = "invalid UTF-8 character";
constexpr char invalid_utf8_text[] = "invalid UTF-8 text";

// Copies a message formatted to length bytes into out, of size bytes, with
// any NUL byte in it (a byte named by '%c') spelt \0, so that it does not cut
// the message short, and ends it with a NUL; what does not fit is cut off.
inline void copy_spelling_nul(const char *formatted, std::size_t length, char *out,
                              std::size_t size) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < length && at + 1 < size; ++i) {
        if (formatted[i] != '\0') {
            out[at++] = formatted[i];
        } else if (at + 2 < size) {
            out[at++] = '\\';
            out[at++] = '0';
        } else {
            break;
        }
    }
    out[at] = '\0';
}

} // namespace messages
} // namespace tarnel

#endif // TARNEL_MESSAGES_HPP
