// Regular files are mapped and read in place through a buffer source, the
// library's fastest path; anything else is read in 1 MiB blocks through a
// callback source, so memory stays constant.
#include "input.hpp"
#include "output.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel_tool {

namespace {

constexpr std::size_t block_size = std::size_t(1) << 20;
// Bytes of the block before kept at the start of the next, so that an error
// can look at the two bytes before the one it stopped at.
constexpr std::size_t history = 16;

const unsigned char bom[] = {0xef, 0xbb, 0xbf};

bool would_wait(int fd) {
    pollfd poller{fd, POLLIN, 0};
    return poll(&poller, 1, 0) == 0;
}

// Line feeds in [from, to), and where the line after the last one starts.
void count_line_feeds(const unsigned char *data, std::size_t from, std::size_t to, std::size_t &line_feeds,
                      std::size_t &line_start) {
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
    block_.resize(block_size); // a pipe, a terminal, or a file that cannot be mapped
    return true;
}

void Input::attach(json_parser *parser) {
    if (is_mapped_) {
        json_open_buffer(parser, bytes(), size());
    } else {
        json_open_user(parser, get_byte, peek_byte, this);
    }
}

bool Input::starts_with_bom() {
    if (is_mapped_) {
        return size() >= sizeof bom && std::memcmp(bytes(), bom, sizeof bom) == 0;
    }
    // Only at the start: a pipe may give the three bytes in separate reads.
    while (block_offset_ == 0 && next_ == 0 && end_ < sizeof bom && !at_end_) {
        ssize_t got;
        do {
            got = ::read(fd_, block_.data() + end_, block_.size() - end_);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            read_error_ = got < 0 ? errno : 0;
            at_end_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return end_ - next_ >= sizeof bom && std::memcmp(block_.data() + next_, bom, sizeof bom) == 0;
}

bool Input::truncated() const {
    struct stat info;
    return is_mapped_ && fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < mapped_length_;
}

int Input::byte_at(std::size_t offset) const {
    if (is_mapped_) {
        return offset < size() ? bytes()[offset] : -1;
    }
    if (offset < block_offset_ || offset - block_offset_ >= end_) {
        return -1;
    }
    return block_[offset - block_offset_];
}

Location Input::locate(std::size_t offset) {
    if (is_mapped_) {
        if (lines_.empty()) {
            lines_.emplace_back(bytes(), size());
        }
        return lines_.front().locate(offset);
    }
    if (offset < block_offset_) {
        offset = block_offset_;
    }
    std::size_t in_block = offset - block_offset_;
    if (in_block > end_) {
        in_block = end_;
    }
    std::size_t line_feeds = line_feeds_before_;
    std::size_t line_start = line_start_before_;
    std::size_t start_in_block = 0;
    count_line_feeds(block_.data(), 0, in_block, line_feeds, start_in_block);
    if (start_in_block > 0) {
        line_start = block_offset_ + start_in_block;
    }
    return Location{line_feeds + 1, block_offset_ + in_block - line_start + 1, block_offset_ + in_block};
}

bool Input::refill() {
    if (at_end_) {
        return false;
    }
    if (waiting_flush_ != nullptr && waiting_flush_->pending() && would_wait(fd_)) {
        waiting_flush_->flush();
    }
    // The block's bytes before the kept tail leave: count their lines first.
    const std::size_t kept = end_ < history ? end_ : history;
    std::size_t start_in_block = 0;
    count_line_feeds(block_.data(), 0, end_ - kept, line_feeds_before_, start_in_block);
    if (start_in_block > 0) {
        line_start_before_ = block_offset_ + start_in_block;
    }
    std::memmove(block_.data(), block_.data() + end_ - kept, kept);
    block_offset_ += end_ - kept;
    next_ = end_ = kept;
    ssize_t got;
    do {
        got = ::read(fd_, block_.data() + kept, block_.size() - kept);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got < 0) {
            read_error_ = errno;
        }
        at_end_ = true;
        return false;
    }
    end_ = kept + static_cast<std::size_t>(got);
    return true;
}

int Input::get_byte(void *user) {
    auto *self = static_cast<Input *>(user);
    if (self->next_ == self->end_ && !self->refill()) {
        return -1;
    }
    return self->block_[self->next_++];
}

int Input::peek_byte(void *user) {
    auto *self = static_cast<Input *>(user);
    if (self->next_ == self->end_ && !self->refill()) {
        return -1;
    }
    return self->block_[self->next_];
}

} // namespace tarnel_tool
