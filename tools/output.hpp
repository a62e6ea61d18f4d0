// Buffered output to a file descriptor, and the JSON string escaper.
#ifndef TARNEL_TOOLS_OUTPUT_HPP
#define TARNEL_TOOLS_OUTPUT_HPP

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnel_tool {

// Collects output in a large block and writes it with few system calls.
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
    // bytes escaped, everything else (valid UTF-8) passed through.
    void write_json_string(std::string_view bytes);
    void flush();
    // 0, or the errno of the first failed write; later output is dropped.
    int error() const { return error_; }

private:
    int fd_;
    std::vector<char> block_;
    std::size_t used_ = 0;
    int error_ = 0;
};

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_OUTPUT_HPP
