// A block-reader source over a byte string: a window of any size, reads
// that fill it or hand out less, and a read that fails at a chosen offset.
#ifndef TARNEL_TEST_READER_SOURCE_HPP
#define TARNEL_TEST_READER_SOURCE_HPP

#include <tarnel.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel_test {

// How a read function hands out the bytes.
struct ReaderShape {
    std::size_t window;   // bytes of the window
    bool short_reads;     // each read fills less than it could, in a cycle
    std::size_t fail_at;  // the read that would hand out this byte fails
    std::ptrdiff_t error; // what the failing read returns
    // Each read fills the other of two windows and points the record at it;
    // the one left is overwritten, so that a byte read from it shows.
    bool alternates = false;
};

constexpr std::size_t never = static_cast<std::size_t>(-1);

// Lengths that short reads cycle through, cut to the window and to what is
// left: single bytes, runs that end inside tokens, and whole windows.
constexpr std::size_t short_read_lengths[] = {1, 5, 2, 13, 3, 64, 1, 1, 40};

class ReaderBytes {
public:
    ReaderBytes(const std::string &bytes, ReaderShape shape)
        : bytes_(bytes), shape_(shape), window_(std::max<std::size_t>(shape.window, 1)),
          other_(window_.size()) {}
    ReaderBytes(const ReaderBytes &) = delete;
    ReaderBytes &operator=(const ReaderBytes &) = delete;

    void open(json_parser *parser) {
        json_open_reader(parser, &reader_, read, this, window_.data(), shape_.window);
    }

    const json_reader &reader() const { return reader_; }
    std::size_t reads() const { return reads_; }
    std::size_t reads_after_end() const { return reads_after_end_; }

private:
    static std::ptrdiff_t read(void *user, void *buffer, std::size_t size) {
        auto *self = static_cast<ReaderBytes *>(user);
        if (self->ended_) {
            ++self->reads_after_end_;
        }
        const std::size_t index = self->reads_++;
        const std::size_t left = self->bytes_.size() - self->next_;
        std::size_t length = std::min(size, left);
        if (self->shape_.short_reads) {
            length = std::min(length, short_read_lengths[index % (sizeof short_read_lengths /
                                                                  sizeof short_read_lengths[0])]);
        }
        if (self->shape_.fail_at != never) {
            if (self->next_ == self->shape_.fail_at) {
                self->ended_ = true;
                return self->shape_.error;
            }
            length = std::min(length, self->shape_.fail_at - self->next_);
        }
        if (length == 0) {
            self->ended_ = true;
            return 0;
        }
        if (self->shape_.alternates) {
            std::memset(buffer, 0xEE, size);
            std::swap(self->window_, self->other_);
            buffer = self->window_.data();
            self->reader_.window = self->window_.data();
        }
        std::memcpy(buffer, self->bytes_.data() + self->next_, length);
        self->next_ += length;
        return static_cast<std::ptrdiff_t>(length);
    }

    std::string bytes_;
    ReaderShape shape_;
    std::vector<unsigned char> window_;
    std::vector<unsigned char> other_; // the second window, where reads alternate
    json_reader reader_ = {};
    std::size_t next_ = 0;
    std::size_t reads_ = 0;
    std::size_t reads_after_end_ = 0;
    bool ended_ = false;
};

} // namespace tarnel_test

#endif // TARNEL_TEST_READER_SOURCE_HPP
