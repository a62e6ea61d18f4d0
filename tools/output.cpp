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
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
    }
}

// Bytes that a JSON string cannot hold raw, looked up rather than compared:
// the scan for them is the inner loop of format and tokens.
struct EscapeTable {
    bool needed[256] = {};
    constexpr EscapeTable() {
        for (int byte = 0; byte < 0x20; ++byte) {
            needed[byte] = true;
        }
        needed[static_cast<unsigned char>('"')] = true;
        needed[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr EscapeTable escape_table;

} // namespace

Output::Output(int fd) : fd_(fd), block_(block_size) {}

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

void Output::write_json_string(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    put('"');
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t run = 0; // start of the bytes not yet written
    for (std::size_t i = 0;; ++i) {
        while (i < size && !escape_table.needed[data[i]]) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const unsigned char byte = data[i];
        write(bytes.substr(run, i - run));
        put('\\');
        if (const char letter = short_escape(byte)) {
            put(letter);
        } else {
            write("u00");
            put(hex[byte >> 4]);
            put(hex[byte & 15]);
        }
        run = i + 1;
    }
    write(bytes.substr(run));
    put('"');
}

void Output::flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < used_) {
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
