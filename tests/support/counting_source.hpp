// A callback source that counts the calls made to it, to show when the
// parser reads and when it does not.
#ifndef TARNEL_TEST_COUNTING_SOURCE_HPP
#define TARNEL_TEST_COUNTING_SOURCE_HPP

#include <tarnel.h>

#include <cstddef>
#include <string>
#include <utility>

namespace tarnel_test {

struct CountingSource {
    explicit CountingSource(std::string text) : bytes(std::move(text)) {}

    std::string bytes;
    std::size_t next = 0;
    std::size_t gets = 0;
    std::size_t peeks = 0;

    std::size_t calls() const { return gets + peeks; }

    void open(json_parser *parser) { json_open_user(parser, get, peek, this); }

    static int get(void *user) {
        auto *self = static_cast<CountingSource *>(user);
        ++self->gets;
        return self->next < self->bytes.size()
                   ? static_cast<unsigned char>(self->bytes[self->next++])
                   : -1;
    }
    static int peek(void *user) {
        auto *self = static_cast<CountingSource *>(user);
        ++self->peeks;
        return self->next < self->bytes.size() ? static_cast<unsigned char>(self->bytes[self->next])
                                               : -1;
    }
};

} // namespace tarnel_test

#endif // TARNEL_TEST_COUNTING_SOURCE_HPP
