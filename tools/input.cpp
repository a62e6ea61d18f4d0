// Regular files are mapped and read in place through a buffer source, the
// library's fastest path; anything else is read in blocks through the
// library's block reader, which reads its window in place, so memory stays
// constant. A pipe is read ahead by a thread of its own.
#include "input.hpp"
#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace tarnel_tool {

namespace {

// A pipe gives at most what it holds (64 KiB unless enlarged) per read.
constexpr std::size_t window_size = std::size_t(1) << 20;
// What a pipe is asked to hold, so that a fast writer fills a window in few
// reads (Linux allows up to 1 MiB unprivileged; where refused, it stays).
constexpr int pipe_size = 1 << 20;

const unsigned char bom[] = {0xef, 0xbb, 0xbf};

bool would_wait(int fd) {
    pollfd poller{fd, POLLIN, 0};
    return poll(&poller, 1, 0) == 0;
}

// Line feeds in [from, to), and where the line after the last one starts.
void count_line_feeds(const unsigned char *data, std::size_t from, std::size_t to,
                      std::size_t &line_feeds, std::size_t &line_start) {
    while (from < to) {
        const void *found = std::memchr(data + from, '\n', to - from);
        if (found == nullptr) {
            break;
        }
        from = static_cast<std::size_t>(static_cast<const unsigned char *>(found) - data) + 1;
        ++line_feeds;
        line_start = from;
    }
}

// The offset just past the last line feed in data[0, end), or 0 if there
// is none: looked for from the end, where the last line mostly is.
std::size_t past_last_line_feed(const unsigned char *data, std::size_t end) {
    for (std::size_t at = end; at > 0; --at) {
        if (data[at - 1] == '\n') {
            return at;
        }
    }
    return 0;
}

// The line feeds of a block, as the filler counts them.
LineFeeds line_feeds_of(const unsigned char *data, std::size_t size) {
    LineFeeds feeds;
    feeds.count = static_cast<std::size_t>(std::count(data, data + size, '\n'));
    if (feeds.count > 0) {
        feeds.last = past_last_line_feed(data, size) - 1;
        feeds.any = true;
    }
    return feeds;
}

// A file that shrinks while mapped faults with SIGBUS on a page past its new
// end (log rotation truncates files in place). The page is replaced by one
// of zeros, which no JSON reader takes for the rest of a value, and the
// program, having asked Input::truncated(), reports the truncation.
// Any other SIGBUS ends the program as it would have.
void on_bus_error(int signal, siginfo_t *info, void *) {
    if (info->si_code == BUS_ADRERR) {
        const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(page_size - 1);
        void *zeros = mmap(reinterpret_cast<void *>(address), page_size, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            return;
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void survive_truncation() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

Location LineCounter::locate(std::size_t offset) {
    if (offset > size_) {
        offset = size_;
    }
    if (offset < counted_) {
        counted_ = line_feeds_ = line_start_ = 0;
    }
    count_line_feeds(data_, counted_, offset, line_feeds_, line_start_);
    counted_ = offset;
    return Location{line_feeds_ + 1, offset - line_start_ + 1, offset};
}

Input::~Input() {
    if (filler_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        const char stop = 0;
        while (::write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        filler_.join();
    }
    for (const int fd : stop_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (is_mapped_ && mapped_length_ > 0) {
        munmap(const_cast<unsigned char *>(mapped_), mapped_length_);
    }
    if (owns_fd_) {
        ::close(fd_);
    }
}

bool Input::open(const std::string &path, std::string &reason) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            reason = std::strerror(errno);
            return false;
        }
        owns_fd_ = true;
    }
    struct stat info;
    if (fstat(fd_, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = std::strerror(EISDIR);
        return false;
    }
    // A regular file of size 0 may still have content (/proc, /sys): it is
    // read like a pipe, for what it gives.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // Map from the current offset: standard input may have been read from.
        const off_t offset = lseek(fd_, 0, SEEK_CUR);
        if (offset >= 0 && offset <= info.st_size) {
            const auto length = static_cast<std::size_t>(info.st_size);
            void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (map != MAP_FAILED) {
                madvise(map, length, MADV_SEQUENTIAL);
                mapped_ = static_cast<const unsigned char *>(map);
                mapped_length_ = length;
                start_ = static_cast<std::size_t>(offset);
                is_mapped_ = true;
                return true;
            }
        }
    }
    // A pipe, a terminal, or a file that cannot be mapped.
    if (S_ISFIFO(info.st_mode)) {
        fcntl(fd_, F_SETPIPE_SZ, pipe_size);
        // The writing end of a pipe never polls readable: its read fails here.
        read_ahead_ = (fcntl(fd_, F_GETFL) & O_ACCMODE) != O_WRONLY;
    }
    window_.resize(window_size);
    return true;
}

void Input::attach(json_parser *parser) {
    if (is_mapped_) {
        json_open_buffer(parser, bytes(), size());
    } else {
        json_open_reader(parser, &reader_, read_block, this, window_.data(), window_.size());
    }
}

bool Input::starts_with_bom() {
    if (is_mapped_) {
        return size() >= sizeof bom && std::memcmp(bytes(), bom, sizeof bom) == 0;
    }
    // Only at the start: a pipe may give the three bytes in separate reads.
    // They stay in the window, which the parser's first read takes whole.
    while (!handed_over_ && window_offset_ == 0 && filled_ < sizeof bom && !at_end_) {
        if (read_more() <= 0) {
            at_end_ = true;
        }
    }
    return window_offset_ == 0 && filled_ >= sizeof bom &&
           std::memcmp(window_.data(), bom, sizeof bom) == 0;
}

bool Input::truncated() const {
    struct stat info;
    return is_mapped_ && fstat(fd_, &info) == 0 &&
           static_cast<std::uint64_t>(info.st_size) < mapped_length_;
}

int Input::byte_at(std::size_t offset) const {
    if (is_mapped_) {
        return offset < size() ? bytes()[offset] : -1;
    }
    if (offset >= window_offset_) {
        return offset - window_offset_ < filled_ ? window_[offset - window_offset_] : -1;
    }
    const std::size_t back = window_offset_ - offset;
    return back <= history_size_ ? history_[history_size_ - back] : -1;
}

Location Input::locate(std::size_t offset) {
    if (is_mapped_) {
        if (lines_.empty()) {
            lines_.emplace_back(bytes(), size());
        }
        return lines_.front().locate(offset);
    }
    const std::size_t held_from = window_offset_ - history_size_;
    if (offset < held_from) {
        offset = held_from;
    }
    if (offset > window_offset_ + filled_) {
        offset = window_offset_ + filled_;
    }
    // Offsets asked mostly go forward (one for each fault): they are
    // counted on from the one asked before, while the held bytes stay.
    if (!located_.valid || offset < located_.offset) {
        located_ = Located{true, held_from, line_feeds_before_, line_start_before_};
    }
    count_held_line_feeds(located_.offset, offset, located_.line_feeds, located_.line_start);
    located_.offset = offset;
    return Location{located_.line_feeds + 1, offset - located_.line_start + 1, offset};
}

void Input::count_held_line_feeds(std::size_t from, std::size_t to, std::size_t &line_feeds,
                                  std::size_t &line_start) const {
    const std::size_t held_from = window_offset_ - history_size_;
    std::size_t after = 0;
    if (from < window_offset_) {
        const std::size_t end = to < window_offset_ ? to : window_offset_;
        count_line_feeds(history_, from - held_from, end - held_from, line_feeds, after);
        if (after > 0) {
            line_start = held_from + after;
        }
        from = end;
    }
    after = 0;
    if (to > from) {
        count_line_feeds(window_.data(), from - window_offset_, to - window_offset_, line_feeds,
                         after);
        if (after > 0) {
            line_start = window_offset_ + after;
        }
    }
}

std::ptrdiff_t Input::read_more() {
    ssize_t got;
    do {
        got = ::read(fd_, window_.data() + filled_, window_.size() - filled_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        read_error_ = errno;
        return -1;
    }
    filled_ += static_cast<std::size_t>(got);
    window_counted_ = false;
    return got;
}

Input::Retired Input::retire_before(std::size_t end) const {
    // The history and window_[0, end), as one run of bytes from held_from:
    // the last kept of them are kept, the ones before are counted.
    const std::size_t held = history_size_ + end;
    Retired retired;
    retired.kept_size = held < sizeof history_ ? held : sizeof history_;
    retired.line_feeds = line_feeds_before_;
    retired.line_start = line_start_before_;
    const std::size_t held_from = window_offset_ - history_size_;
    const std::size_t counted = held - retired.kept_size; // bytes that leave
    std::size_t after = 0;
    count_line_feeds(history_, 0, counted < history_size_ ? counted : history_size_,
                     retired.line_feeds, after);
    if (after > 0) {
        retired.line_start = held_from + after;
    }
    if (counted > history_size_) {
        count_window_line_feeds(counted - history_size_, retired.line_feeds, retired.line_start);
    }
    for (std::size_t i = 0; i < retired.kept_size; ++i) {
        const std::size_t at = counted + i;
        retired.kept[i] = at < history_size_ ? history_[at] : window_[at - history_size_];
    }
    return retired;
}

void Input::commit(const Retired &retired) {
    located_.valid = false;
    std::memcpy(history_, retired.kept, retired.kept_size);
    history_size_ = retired.kept_size;
    line_feeds_before_ = retired.line_feeds;
    line_start_before_ = retired.line_start;
}

// The parser has taken the whole window (or none of it yet, at the first
// call, or after a reopen): the bytes it holds move into the count of
// lines, their last few into the history, and the window is read again.
// Until a read gives bytes the window keeps what it held, so that an error
// at the end still finds its line and the bytes before it.
std::ptrdiff_t Input::read_block(void *user, void *, std::size_t) {
    auto *self = static_cast<Input *>(user);
    if (!self->handed_over_) {
        self->handed_over_ = true;
        if (self->filled_ > 0) { // read already, or held from before a reopen
            return static_cast<std::ptrdiff_t>(self->filled_);
        }
    }
    if (self->at_end_ || self->read_error_ != 0) {
        return self->read_error_ != 0 ? -1 : 0;
    }
    const Retired retired = self->retire_before(self->filled_);
    const std::size_t before = self->filled_;
    self->filled_ = 0;
    const std::ptrdiff_t got = self->next_block();
    if (got <= 0) {
        self->filled_ = before;
        self->at_end_ = true;
        return got;
    }
    self->commit(retired);
    self->window_offset_ += before;
    return got;
}

const unsigned char *Input::held_from(std::size_t offset, std::size_t &size) const {
    if (is_mapped_ || !handed_over_ || offset < window_offset_ ||
        offset - window_offset_ > filled_) {
        size = 0;
        return nullptr;
    }
    size = filled_ - (offset - window_offset_);
    return window_.data() + (offset - window_offset_);
}

void Input::reopen_at(json_parser *parser, std::size_t offset) {
    const std::size_t leaving = offset - window_offset_;
    commit(retire_before(leaving));
    std::memmove(window_.data(), window_.data() + leaving, filled_ - leaving);
    filled_ -= leaving;
    window_offset_ = offset;
    window_counted_ = false; // the filler's count was of the whole block
    handed_over_ = false;    // the parser's first read takes what is left
    json_close(parser);
    attach(parser);
}

void Input::count_window_line_feeds(std::size_t end, std::size_t &line_feeds,
                                    std::size_t &line_start) const {
    std::size_t after = 0;
    if (!window_counted_) {
        count_line_feeds(window_.data(), 0, end, line_feeds, after);
    } else {
        // The block's count, less those of its last bytes, which stay in
        // the history (a few), and the last line feed before end.
        std::size_t beyond = 0;
        count_line_feeds(window_.data(), end, filled_, beyond, after);
        const std::size_t count = window_line_feeds_.count - beyond;
        line_feeds += count;
        after = 0;
        if (window_line_feeds_.any && window_line_feeds_.last < end) {
            after = window_line_feeds_.last + 1;
        } else if (count > 0) {
            after = past_last_line_feed(window_.data(), end);
        }
    }
    if (after > 0) {
        line_start = window_offset_ + after;
    }
}

std::ptrdiff_t Input::next_block() {
    const bool pending = waiting_flush_ != nullptr && waiting_flush_->pending();
    if (!read_ahead_ || !start_filler()) {
        if (pending && would_wait(fd_)) {
            waiting_flush_->flush();
        }
        return read_more();
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (!spare_ready_ && pending) {
        hold.unlock();
        waiting_flush_->flush();
        hold.lock();
    }
    changed_.wait(hold, [this] { return spare_ready_; });
    const std::ptrdiff_t got = spare_got_;
    if (got < 0) {
        read_error_ = spare_error_;
        return -1;
    }
    if (got > 0) { // after the end the filler has stopped: nothing to take
        if (filled_ == 0) {
            // The window is all read: the spare block becomes the window,
            // with no copy, and the old window the filler's next block.
            window_.swap(spare_);
            reader_.window = window_.data();
        } else {
            std::memcpy(window_.data() + filled_, spare_.data(), static_cast<std::size_t>(got));
        }
        window_counted_ = filled_ == 0;
        window_line_feeds_ = spare_line_feeds_;
        filled_ += static_cast<std::size_t>(got);
        spare_ready_ = false;
        hold.unlock();
        changed_.notify_one();
    }
    return got;
}

bool Input::start_filler() {
    if (filler_.joinable()) {
        return true;
    }
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        read_ahead_ = false;
        return false;
    }
    spare_.resize(window_.size());
    try {
        filler_ = std::thread(&Input::fill_spare, this);
    } catch (const std::system_error &) { // no thread to be had: read here
        read_ahead_ = false;
        return false;
    }
    return true;
}

// The filler: whenever the spare block is free, waits for the pipe (or the
// call to stop) and reads it into the spare block, until the end or an error.
void Input::fill_spare() {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return !spare_ready_ || stopping_; });
            if (stopping_) {
                return;
            }
        }
        pollfd polled[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (poll(polled, 2, -1) < 0 && errno == EINTR) {
        }
        if (polled[1].revents != 0) {
            return;
        }
        ssize_t got;
        do {
            got = ::read(fd_, spare_.data(), spare_.size());
        } while (got < 0 && errno == EINTR);
        const int error = got < 0 ? errno : 0;
        const LineFeeds feeds =
            got > 0 ? line_feeds_of(spare_.data(), static_cast<std::size_t>(got)) : LineFeeds{};
        {
            std::lock_guard<std::mutex> hold(lock_);
            spare_got_ = got;
            spare_line_feeds_ = feeds;
            spare_error_ = error;
            spare_ready_ = true;
        }
        changed_.notify_one();
        if (got <= 0) {
            return;
        }
    }
}

} // namespace tarnel_tool
