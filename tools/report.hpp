// How the program tells where an error is, and its shared exit codes.
#ifndef TARNEL_TOOLS_REPORT_HPP
#define TARNEL_TOOLS_REPORT_HPP

#include "input.hpp"
#include "messages.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnel_tool {

constexpr int exit_valid = 0;
constexpr int exit_invalid = 1;
constexpr int exit_trouble = 2;

std::string display_name(const std::string &path);

// FILE:LINE:COLUMN: MESSAGE (byte OFFSET), on standard error.
void report_fault(const std::string &path, const Location &where, std::string_view message);
void report_unreadable(const std::string &path, const std::string &reason);
// The reason given when a mapped file shrank while it was read.
extern const char *const truncated_reason;
// Opens path into input, with out flushed before any read that may block:
// false after reporting why the file cannot be read.
bool open_or_report(Input &input, const std::string &path, Output &out);
// Reports why reading the input stopped short, if it did (a read error or
// a truncation): true if it did.
bool report_if_unreadable(const std::string &path, const Input &input);

// The library's message of a failed parser, never null.
std::string_view error_message(const json_parser *parser);

// A message of the program's own that names a byte, as the library's do.
std::string byte_message(std::string_view before, int byte);

// The parts of one of the library's message formats: before its first
// conversion, between its first two, and after its last.
constexpr std::string_view format_head(std::string_view format) {
    return format.substr(0, format.find('%'));
}
constexpr std::string_view format_middle(std::string_view format) {
    const std::size_t first = format.find('%') + 2;
    return format.substr(first, format.find('%', first) - first);
}
constexpr std::string_view format_tail(std::string_view format) {
    return format.substr(format.rfind('%') + 2);
}

// The offset of the byte that an error names, from the bytes consumed when
// it was found: the byte the parser stopped at without taking it, where the
// message says so, the end for an unexpected end of text, and otherwise the
// last byte it took. byte_at(offset) gives a byte before the stop. The
// messages are told apart by the library's own texts of them.
template <class ByteAt>
std::size_t error_offset(std::string_view message, std::size_t consumed, ByteAt byte_at) {
    namespace messages = tarnel::messages;
    const auto starts = [&](std::string_view words) {
        return message.substr(0, words.size()) == words;
    };
    const auto ends = [&](std::string_view words) {
        return message.size() >= words.size() &&
               message.substr(message.size() - words.size()) == words;
    };
    const std::string digit_instead = std::string(messages::expected_digit) +
                                      std::string(format_middle(messages::instead_of_byte));
    if (starts(format_head(messages::unexpected_end)) ||
        ends(format_tail(messages::instead_of_end)) || starts(messages::expected_end_of_text) ||
        starts(messages::unterminated_string) || starts(digit_instead)) {
        return consumed; // the end, or the byte looked at
    }
    if (starts(format_head(messages::unexpected_byte)) &&
        message.find(messages::in_number) != std::string_view::npos && consumed >= 2) {
        // Only after an exponent's e is the byte left unread; after a minus it is taken.
        const int before = byte_at(consumed - 1);
        if ((before == 'e' || before == 'E') && byte_at(consumed - 2) != '-') {
            return consumed;
        }
    }
    return consumed > 0 ? consumed - 1 : 0;
}

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_REPORT_HPP
