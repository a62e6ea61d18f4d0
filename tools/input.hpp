// Where the program's JSON comes from: a regular file mapped into memory and
// read in place, or a pipe or terminal read in large blocks.
#ifndef TARNEL_TOOLS_INPUT_HPP
#define TARNEL_TOOLS_INPUT_HPP

#include <tarnel.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarnel_tool {

class Input {
public:
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input();

    // Opens a file, or standard input for "-". On failure returns false and
    // sets the reason.
    bool open(const std::string &path, std::string &reason);
    // Opens the parser over this input; the input must outlive the parser.
    void attach(json_parser *parser);
    // A read error ends the input early; the parser cannot tell it from the
    // end, so the caller asks here: 0, or the errno of the failed read.
    int read_error() const { return read_error_; }

private:
    static int get_byte(void *user);
    static int peek_byte(void *user);
    bool refill();

    int fd_ = -1;
    bool owns_fd_ = false;
    const unsigned char *mapped_ = nullptr;
    std::size_t mapped_length_ = 0;
    bool is_mapped_ = false;
    // The block reader for pipes: constant memory whatever the input size.
    std::vector<unsigned char> block_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int read_error_ = 0;
};

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_INPUT_HPP
