// Buffered output to a file descriptor, and the JSON string escaper.
#ifndef TARNEL_TOOLS_OUTPUT_HPP
#define TARNEL_TOOLS_OUTPUT_HPP

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnel_tool {

// Collects output in a large block and writes it with few system calls.
// After the first failed write everything later is dropped, and failed()
// tells the caller to stop.
class Output {
public:
    explicit Output(int fd);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { flush(); }

    void put(char c) {
        if (used_ == block_.size()) {
            flush();
        }
        block_[used_++] = c;
    }
    void write(std::string_view bytes);
    void write_number(std::size_t value);
    // Writes bytes as a JSON string literal: quotes, backslashes and control
    // bytes escaped, everything else (valid UTF-8) passed through, or with
    // ascii set written as \u escapes (a surrogate pair above U+FFFF).
    void write_json_string(std::string_view bytes, bool ascii = false);
    void flush();
    bool pending() const { return used_ > 0; }
    // Standard output on a terminal is written at the end of each value.
    bool is_terminal() const { return terminal_; }
    bool failed() const { return error_ != 0; }
    // 0, or the errno of the first failed write.
    int error() const { return error_; }

private:
    void write_escape(unsigned code);

    int fd_;
    bool terminal_;
    std::vector<char> block_;
    std::size_t used_ = 0;
    int error_ = 0;
};

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_OUTPUT_HPP
