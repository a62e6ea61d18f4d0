/*
 * Formats failures as lines on standard error and builds the message texts for them. Opening
 * trouble and reading trouble both end in report_unreadable, while faults in the text itself go
 * through report_fault with a position. Nothing here exits; callers act on the bool results, which
 * have opposite senses: true is success from open_or_report but trouble from report_if_unreadable.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnel_tool {

namespace {

// The message's bytes as printable text: a control or high byte named in a
// message would otherwise break the one-line report.
std::string printable(std::string_view message) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : message) {
        // Where char is signed, a high byte would be negative and index hex out of range. As
        // unsigned, 0xe9 gives \xe9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

const char *const truncated_reason = "file truncated while it was read";

std::string display_name(const std::string &path) { return path == "-" ? "<stdin>" : path; }

void report_fault(const std::string &path, const Location &where, std::string_view message) {
    std::fprintf(stderr, "%s:%zu:%zu: %s (byte %zu)\n", display_name(path).c_str(), where.line,
                 where.column, printable(message).c_str(), where.offset);
}

void report_unreadable(const std::string &path, const std::string &reason) {
    std::fprintf(stderr, "tarnel: cannot read %s: %s\n", display_name(path).c_str(),
                 reason.c_str());
}

bool open_or_report(Input &input, const std::string &path, Output &out) {
    std::string reason;
    if (!input.open(path, reason)) {
        report_unreadable(path, reason);
        return false;
    }
    input.flush_before_waiting(&out);
    return true;
}

bool report_if_unreadable(const std::string &path, const Input &input) {
    // A read error is tested first, so it wins over truncation when both are set.
    if (input.read_error() != 0) {
        report_unreadable(path, std::strerror(input.read_error()));
        return true;
    }
    if (input.truncated()) {
        report_unreadable(path, truncated_reason);
        return true;
    }
    return false;
}

std::string_view error_message(const json_parser *parser) {
    const char *message = json_get_error(parser);
    return message != nullptr ? message : "invalid input";
}

std::string byte_message(std::string_view before, int byte) {
    // The view need not end in a NUL, which c_str() guarantees for snprintf.
    const std::string expected(before);
    char formatted[JSON_MESSAGE_SIZE];
    const int length = std::snprintf(formatted, sizeof formatted, tarnel::messages::instead_of_byte,
                                     expected.c_str(), byte);
    // snprintf returns the length the full text needed, even when it was cut. The clamp keeps to
    // bytes really stored: with a 64-byte buffer, a result of 80 becomes 63.
    const std::size_t produced =
        length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof formatted - 1);
    char message[JSON_MESSAGE_SIZE];
    tarnel::messages::copy_spelling_nul(formatted, produced, message, sizeof message);
    return message;
}

} // namespace tarnel_tool
