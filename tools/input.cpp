// Regular files are mapped and read in place through a buffer source, the
// library's fastest path; anything else is read in 1 MiB blocks through a
// callback source, so memory stays constant.
#include "input.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel_tool {

namespace {

constexpr std::size_t block_size = std::size_t(1) << 20;

} // namespace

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
    if (S_ISREG(info.st_mode)) {
        // Map from the current offset: standard input may have been read from.
        const off_t offset = lseek(fd_, 0, SEEK_CUR);
        if (offset >= 0 && offset <= info.st_size) {
            const auto length = static_cast<std::size_t>(info.st_size);
            if (length == 0) {
                is_mapped_ = true;
                return true;
            }
            void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (map != MAP_FAILED) {
                madvise(map, length, MADV_SEQUENTIAL);
                mapped_ = static_cast<const unsigned char *>(map);
                mapped_length_ = length;
                is_mapped_ = true;
                next_ = static_cast<std::size_t>(offset); // start of the unread part
                return true;
            }
        }
    }
    block_.resize(block_size); // a pipe, a terminal, or a file that cannot be mapped
    return true;
}

void Input::attach(json_parser *parser) {
    if (is_mapped_) {
        json_open_buffer(parser, mapped_ + next_, mapped_length_ - next_);
    } else {
        json_open_user(parser, get_byte, peek_byte, this);
    }
}

bool Input::refill() {
    if (at_end_) {
        return false;
    }
    ssize_t got;
    do {
        got = ::read(fd_, block_.data(), block_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got < 0) {
            read_error_ = errno;
        }
        at_end_ = true;
        return false;
    }
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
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
