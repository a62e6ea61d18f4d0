#include "output.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace tarnel_tool {

namespace {

constexpr std::size_t block_size = std::size_t(1) << 20;

// The short escapes JSON has for some control bytes; 0 where \u00XX is due.
char short_escape(unsigned char byte) {
    switch (byte) {
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    case '"':
        return '"';
    case '\\':
        return '\\';
    default:
        return 0;
    }
}

// Bytes that a JSON string cannot hold raw, looked up rather than compared:
// the scan for them is the inner loop of format and tokens. With ascii set,
// every byte above 0x7f starts a sequence to escape too.
struct EscapeTable {
    bool needed[256] = {};
    constexpr explicit EscapeTable(bool ascii) {
        for (int byte = 0; byte < 0x20; ++byte) {
            needed[byte] = true;
        }
        needed[static_cast<unsigned char>('"')] = true;
        needed[static_cast<unsigned char>('\\')] = true;
        for (int byte = 0x80; ascii && byte < 0x100; ++byte) {
            needed[byte] = true;
        }
    }
};
constexpr EscapeTable escape_table(false);
constexpr EscapeTable ascii_escape_table(true);

// The code point of the well-formed UTF-8 sequence at data[i] (the library
// has validated it), and its length.
unsigned decode_utf8(const unsigned char *data, std::size_t &length) {
    const unsigned lead = data[0];
    if (lead < 0xe0) {
        length = 2;
        return (lead & 0x1f) << 6 | (data[1] & 0x3f);
    }
    if (lead < 0xf0) {
        length = 3;
        return (lead & 0x0f) << 12 | (data[1] & 0x3f) << 6 | (data[2] & 0x3f);
    }
    length = 4;
    return (lead & 0x07) << 18 | (data[1] & 0x3f) << 12 | (data[2] & 0x3f) << 6 | (data[3] & 0x3f);
}

} // namespace

Output::Output(int fd) : fd_(fd), terminal_(isatty(fd) == 1), block_(block_size) {}

void Output::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (used_ == block_.size()) {
            flush();
        }
        const std::size_t room = block_.size() - used_;
        const std::size_t n = bytes.size() < room ? bytes.size() : room;
        std::memcpy(block_.data() + used_, bytes.data(), n);
        used_ += n;
        bytes.remove_prefix(n);
    }
}

void Output::write_number(std::size_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void Output::write_escape(unsigned code) {
    static const char hex[] = "0123456789abcdef";
    put('\\');
    put('u');
    for (int shift = 12; shift >= 0; shift -= 4) {
        put(hex[(code >> shift) & 15]);
    }
}

void Output::write_json_string(std::string_view bytes, bool ascii) {
    const EscapeTable &table = ascii ? ascii_escape_table : escape_table;
    put('"');
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t run = 0; // start of the bytes not yet written
    for (std::size_t i = 0;;) {
        while (i < size && !table.needed[data[i]]) {
            ++i;
        }
        if (i == size) {
            break;
        }
        write(bytes.substr(run, i - run));
        const unsigned char byte = data[i];
        std::size_t length = 1;
        if (byte >= 0x80) {
            const unsigned code = decode_utf8(data + i, length);
            if (code > 0xffff) {
                write_escape(0xd800 + ((code - 0x10000) >> 10));
                write_escape(0xdc00 + ((code - 0x10000) & 0x3ff));
            } else {
                write_escape(code);
            }
        } else if (const char letter = short_escape(byte)) {
            put('\\');
            put(letter);
        } else {
            write_escape(byte);
        }
        i += length;
        run = i;
    }
    write(bytes.substr(run));
    put('"');
}

void Output::flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < used_) { // a failed stream stays failed: nothing more is written
        const ssize_t n = ::write(fd_, block_.data() + done, used_ - done);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

} // namespace tarnel_tool
