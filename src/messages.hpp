// The library's error messages, in one place: the library records them, and
// the command-line program, which reports some of the same errors itself,
// reads them from here. A %c names a byte; a NUL byte is spelled \0, so
// that it does not cut the message short.
#ifndef TARNEL_MESSAGES_HPP
#define TARNEL_MESSAGES_HPP

#include <cstddef>

namespace tarnel {
namespace messages {

constexpr char out_of_memory[] = "out of memory";

// The token driver.
constexpr char unexpected_end_of_text[] = "unexpected end of text";
constexpr char unexpected_byte_in_value[] = "unexpected byte '%c' in value";
constexpr char expected_end_of_text_instead_of_byte[] = "expected end of text instead of byte '%c'";
constexpr char expected_colon[] = "expected ':' after member name";
constexpr char expected_comma_or_end[] = "expected ',' or '}' after member value";
constexpr char expected_name[] = "expected member name";
constexpr char expected_name_or_end[] = "expected member name or '}'";

// The pairs that name the byte read, or the end of text where there was
// none: "unexpected end of text<suffix>" or "unexpected byte 'c'<suffix>",
// and "<expected> instead of end of text" or "<expected> instead of byte 'c'".
constexpr char unexpected_end_of_text_then[] = "unexpected end of text%s";
constexpr char unexpected_byte_then[] = "unexpected byte '%c'%s";
constexpr char expected_instead_of_end_of_text[] = "%s instead of end of text";
constexpr char expected_instead_of_byte[] = "%s instead of byte '%c'";
constexpr char in_number[] = " in number";
constexpr char expected_digit[] = "expected digit";
constexpr char expected_letter[] = "expected '?'"; // the letter replaces the ?

// Strings.
constexpr char unterminated_string[] = "unterminated string literal";
constexpr char unterminated_in_escape[] = "unterminated string literal in escape";
constexpr char unterminated_in_unicode[] = "unterminated string literal in Unicode";
constexpr char invalid_escaped_byte[] = "invalid escaped byte '%c'";
constexpr char invalid_unicode_byte[] = "invalid escape Unicode byte '%c'";
constexpr char invalid_pair_continuation[] =
    "invalid continuation for surrogate pair '%c', expected '%c'";
constexpr char pair_continuation_out_of_range[] =
    "surrogate pair continuation \\u%04lx out of range (dc00-dfff)";
constexpr char dangling_surrogate[] = "dangling surrogate \\u%04lx";
constexpr char control_character[] = "unescaped control character in string";
constexpr char invalid_utf8_character[] = "invalid UTF-8 character";
constexpr char invalid_utf8_text[] = "invalid UTF-8 text";

// How a NUL byte named by %c is spelled.
constexpr char nul_spelling[] = "\\0";

// Copies length formatted bytes to out, which holds size bytes, NUL
// included, with every NUL among them spelled as nul_spelling; a spelling
// that does not fit ends the copy. Returns the bytes written before the
// final NUL.
inline std::size_t spell_nuls(char *out, std::size_t size, const char *formatted,
                              std::size_t length) {
    constexpr std::size_t spelling_length = sizeof nul_spelling - 1;
    std::size_t written = 0;
    for (std::size_t i = 0; i < length && written + 1 < size; ++i) {
        if (formatted[i] != '\0') {
            out[written++] = formatted[i];
        } else if (written + spelling_length < size) {
            for (std::size_t k = 0; k < spelling_length; ++k) {
                out[written++] = nul_spelling[k];
            }
        } else {
            break;
        }
    }
    out[written] = '\0';
    return written;
}

} // namespace messages
} // namespace tarnel

#endif // TARNEL_MESSAGES_HPP
