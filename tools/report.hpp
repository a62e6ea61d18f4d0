// How the program tells where an error is, and its shared exit codes.
#ifndef TARNEL_TOOLS_REPORT_HPP
#define TARNEL_TOOLS_REPORT_HPP

#include "input.hpp"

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

// The offset of the byte that an error names, from the bytes consumed when
// it was found: the byte the parser stopped at without taking it, where the
// message says so, the end for an unexpected end of text, and otherwise the
// last byte it took. byte_at(offset) gives a byte before the stop.
template <class ByteAt>
std::size_t error_offset(std::string_view message, std::size_t consumed, ByteAt byte_at) {
    const auto says = [&](std::string_view words) {
        return message.find(words) != std::string_view::npos;
    };
    if (says("end of text") || message.rfind("unterminated", 0) == 0 ||
        message.rfind("expected digit instead of byte", 0) == 0) {
        return consumed; // the end, or the byte looked at
    }
    if (message.rfind("unexpected byte", 0) == 0 && says("in number") && consumed >= 2) {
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
