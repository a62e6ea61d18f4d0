// Where the program's JSON comes from: a regular file mapped into memory and
// read in place, or a pipe, a terminal or a file that tells no size (/proc)
// read in large blocks through the library's block reader.
#ifndef TARNEL_TOOLS_INPUT_HPP
#define TARNEL_TOOLS_INPUT_HPP

#include <tarnel.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnel_tool {

class Output;

// A place in the input: line and column from 1 (the column counts bytes),
// offset from 0, all of the same byte.
struct Location {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;
};

// Counts the lines of bytes in memory up to an offset, going on from the
// offset asked before when it lies further on.
class LineCounter {
public:
    LineCounter(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}
    Location locate(std::size_t offset);

private:
    const unsigned char *data_;
    std::size_t size_;
    std::size_t counted_ = 0;    // bytes before this are counted
    std::size_t line_feeds_ = 0; // line feeds among them
    std::size_t line_start_ = 0; // offset after the last of them
};

// Installs the handler that turns a read past the end of a file that shrank
// while mapped into zeros, so that the reader ends instead of the program.
void survive_truncation();

// The line feeds of a block, counted by the thread that read it, off the
// parser's path: how many, and the offset of the last (if any).
struct LineFeeds {
    std::size_t count = 0;
    std::size_t last = 0;
    bool any = false;
};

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
    // Before a read from a pipe that would wait, this output is written out,
    // so that a reader downstream sees each record once it is complete.
    void flush_before_waiting(Output *out) { waiting_flush_ = out; }
    // True when the input starts with a UTF-8 byte-order mark.
    bool starts_with_bom();
    // A read error ends the input early, in the parser's "read error"; the
    // caller asks here why: 0, or the errno of the failed read.
    int read_error() const { return read_error_; }
    // True when a mapped file is now shorter than its mapping: what was read
    // past its new end was zeros, not the file.
    bool truncated() const;

    // The mapped bytes (from where reading starts), for reading in parts.
    bool is_mapped() const { return is_mapped_; }
    const unsigned char *bytes() const { return mapped_ + start_; }
    std::size_t size() const { return mapped_length_ - start_; }

    // The byte at an offset from where reading started, or -1 past the end
    // or where it is no longer held (a pipe keeps its last block and a few
    // bytes before it).
    int byte_at(std::size_t offset) const;
    // Line and column of an offset; offsets asked must not go back further
    // than the block a pipe holds.
    Location locate(std::size_t offset);

    // For a reader that looks ahead of its parser over a pipe's window: the
    // bytes held from offset to the end of what the parser has been handed,
    // or null where offset is not among them (or nothing was handed yet).
    const unsigned char *held_from(std::size_t offset, std::size_t &size) const;
    // Opens parser again at a held offset: the bytes before it leave the
    // window (counted for locate, the last few kept), and those after it
    // move to its start, to be the parser's first read. Offsets of the new
    // parser count from there.
    void reopen_at(json_parser *parser, std::size_t offset);

private:
    static std::ptrdiff_t read_block(void *user, void *buffer, std::size_t size);
    // Bytes kept from before the window, for looking back at an error.
    static constexpr std::size_t history_capacity = 16;
    // The history and window_[0, end), leaving: their line feeds counted
    // and their last few bytes, the history to keep.
    struct Retired {
        unsigned char kept[history_capacity];
        std::size_t kept_size = 0;
        std::size_t line_feeds = 0;
        std::size_t line_start = 0;
    };
    Retired retire_before(std::size_t end) const;
    void commit(const Retired &retired);
    // The line feeds among the held bytes in [from, to), offsets of the
    // input: added to line_feeds, and line_start set after the last.
    void count_held_line_feeds(std::size_t from, std::size_t to, std::size_t &line_feeds,
                               std::size_t &line_start) const;
    // Reads into the window after what it holds: the bytes read, 0 at the
    // end, -1 on an error (with read_error_ set).
    std::ptrdiff_t read_more();
    // The next block into the empty window, from the filler thread when
    // there is one, else read here; as read_more.
    std::ptrdiff_t next_block();
    bool start_filler();
    void fill_spare();

    int fd_ = -1;
    bool owns_fd_ = false;
    const unsigned char *mapped_ = nullptr;
    std::size_t mapped_length_ = 0;
    std::size_t start_ = 0; // offset in the mapping where reading starts
    bool is_mapped_ = false;
    std::vector<LineCounter> lines_; // for the mapping: one, made on demand
    // Anything else is read through the library's block reader into a
    // window of constant size, whatever the input size. The last bytes of
    // the window before are kept apart, for looking back at an error.
    json_reader reader_{};
    // The line feeds in window_[0, end): added to line_feeds, and line_start
    // set after the last one, if there is one.
    void count_window_line_feeds(std::size_t end, std::size_t &line_feeds,
                                 std::size_t &line_start) const;
    std::vector<unsigned char> window_;
    std::size_t filled_ = 0;        // bytes of window_ read
    std::size_t window_offset_ = 0; // offset of window_[0]
    unsigned char history_[history_capacity] = {};
    std::size_t history_size_ = 0;      // bytes before window_[0] kept
    std::size_t line_feeds_before_ = 0; // line feeds before the kept bytes
    std::size_t line_start_before_ = 0; // offset after the last of them
    // What locate counted last, while the held bytes are the same.
    struct Located {
        bool valid = false;
        std::size_t offset = 0;
        std::size_t line_feeds = 0;
        std::size_t line_start = 0;
    };
    Located located_;
    bool handed_over_ = false; // the parser has asked for a block
    bool at_end_ = false;
    int read_error_ = 0;
    Output *waiting_flush_ = nullptr;
    // A pipe is read ahead on a thread of its own into a spare block, so
    // that the kernel's copy of the next block overlaps the parsing of this
    // one; the two blocks then change places.
    bool read_ahead_ = false;
    std::thread filler_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<unsigned char> spare_;
    std::ptrdiff_t spare_got_ = 0; // what the read into spare_ gave
    LineFeeds spare_line_feeds_;   // those of the bytes it gave, counted there
    LineFeeds window_line_feeds_;  // those of window_, where it came whole from spare_
    bool window_counted_ = false;
    int spare_error_ = 0;
    bool spare_ready_ = false; // spare_ holds a read's result, not yet taken
    bool stopping_ = false;
    int stop_[2] = {-1, -1}; // a pipe that wakes the filler to stop
};

} // namespace tarnel_tool

#endif // TARNEL_TOOLS_INPUT_HPP
