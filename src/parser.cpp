// The parser record: open, reset, close, setters, accessors, errors, token
// text and the buffer source.
#include "internal.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace tarnel {

void record_error(json_parser *parser, const char *format, ...) {
    if ((parser->flags & JSON_STATE_FAILED) != 0) {
        return;
    }
    parser->flags |= JSON_STATE_FAILED;
    char formatted[JSON_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(formatted, sizeof formatted, format, args);
    va_end(args);
    const std::size_t produced =
        length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof formatted - 1);
    messages::copy_spelling_nul(formatted, produced, parser->message, JSON_MESSAGE_SIZE);
}

void record_message(json_parser *parser, const char *message) {
    // Passed as an argument, not as the format, so that a percent sign in message stays literal.
    record_error(parser, "%s", message);
}

void record_instead_of(json_parser *parser, const char *expected, int c) {
    // The end of input has no byte to show, so it gets a format that takes none.
    if (c == end_of_input) {
        record_error(parser, messages::instead_of_end, expected);
    } else {
        record_error(parser, messages::instead_of_byte, expected, c);
    }
}

void record_unexpected(json_parser *parser, int c, const char *where) {
    if (c == end_of_input) {
        record_error(parser, messages::unexpected_end, where);
    } else {
        record_error(parser, messages::unexpected_byte, c, where);
    }
}

// The capacity is set only with the block, so that the text is null only
// while its capacity is 0: the lexers test the capacity alone.
int text_allocate(json_parser *parser) {
    parser->text = static_cast<char *>(parser->memory.malloc_fn(JSON_TEXT_INITIAL));
    if (parser->text == nullptr) {
        record_message(parser, messages::out_of_memory);
        return -1;
    }
    parser->text_capacity = JSON_TEXT_INITIAL;
    return 0;
}

int text_grow(json_parser *parser) {
    const std::size_t capacity = parser->text_capacity;
    // Doubling must not wrap: with a 32-bit size_t, 0x7FFFFFFF still passes and gives 0xFFFFFFFE,
    // while 0x80000000 would give 0 and is refused.
    if (capacity > static_cast<std::size_t>(-1) / 2) {
        record_message(parser, messages::out_of_memory);
        return -1;
    }
    // Kept apart from parser->text until it is known to be good: a failed realloc leaves the old
    // block allocated, and json_close must still find it. Success may move the block, so pointers
    // taken into the text earlier are stale.
    void *grown = parser->memory.realloc_fn(parser->text, 2 * capacity);
    if (grown == nullptr) {
        record_message(parser, messages::out_of_memory);
        return -1;
    }
    parser->text = static_cast<char *>(grown);
    parser->text_capacity = 2 * capacity;
    return 0;
}

int text_grow_and_append(json_parser *parser, unsigned char byte) {
    if (text_grow(parser) != 0) {
        return -1;
    }
    parser->text[parser->text_length++] = static_cast<char>(byte);
    return 0;
}

int buffer_peek_byte(json_input *input) {
    if (input->position < input->source.length) {
        // An unsigned byte, so 0xFF comes back as 255 and can't be mistaken for end_of_input.
        return input->source.buffer[input->position];
    }
    return end_of_input;
}

int buffer_next_byte(json_input *input) {
    const int c = input->peek(input);
    // Position stays put at the end, so further calls keep reporting the end.
    if (c != end_of_input) {
        ++input->position;
    }
    return c;
}

namespace {

const json_memory_funcs standard_memory = {std::malloc, std::realloc, std::free};

} // namespace

// The steps every open shares before it installs its source.
void open_common(json_parser *parser) {
    parser->lineno = 1;
    parser->message[0] = '\0';
    parser->pending = no_token;
    parser->flags = JSON_STATE_STREAMING;
    parser->stack = nullptr;
    parser->stack_top = no_frame;
    parser->stack_capacity = 0;
    parser->input.position = 0;
    parser->text = nullptr;
    parser->text_length = 0;
    parser->text_capacity = 0;
    parser->value_count = 0;
    // Every open puts the standard functions back, so json_set_allocator has to come after the
    // open, and before the first allocation, since blocks are released through whichever free_fn
    // is then installed.
    parser->memory = standard_memory;
}

} // namespace tarnel

using namespace tarnel;

extern "C" {

void json_open_buffer(json_parser *parser, const void *buffer, std::size_t length) {
    open_common(parser);
    // has_buffer_adapters compares these two pointers to choose BufferReader, which reads the
    // memory in place. The bytes are not copied and must outlive the parsing.
    parser->input.get = buffer_next_byte;
    parser->input.peek = buffer_peek_byte;
    parser->input.source.buffer = static_cast<const unsigned char *>(buffer);
    parser->input.source.length = length;
}

void json_open_string(json_parser *parser, const char *string) {
    json_open_buffer(parser, string, std::strlen(string));
}

// The record is left holding no blocks, so that a second close frees only
// null pointers and an open after it loses nothing.
void json_close(json_parser *parser) {
    // Called even when nothing was allocated, so a replacement free_fn must accept null.
    parser->memory.free_fn(parser->stack);
    parser->memory.free_fn(parser->text);
    parser->stack = nullptr;
    parser->stack_top = no_frame;
    parser->stack_capacity = 0;
    parser->text = nullptr;
    parser->text_length = 0;
    parser->text_capacity = 0;
}

void json_reset(json_parser *parser) {
    // Both blocks, the input position and the line number are kept, so reading goes on from where
    // it stopped.
    parser->stack_top = no_frame;
    parser->value_count = 0;
    parser->flags &= ~JSON_STATE_FAILED;
    parser->message[0] = '\0';
}

void json_set_allocator(json_parser *parser, const json_memory_funcs *memory) {
    parser->memory = *memory;
}

void json_set_streaming(json_parser *parser, bool streaming) {
    parser->flags &= ~JSON_STATE_STREAMING;
    if (streaming) {
        parser->flags |= JSON_STATE_STREAMING;
    }
}

const char *json_get_error(const json_parser *parser) {
    // The pointer leads into the record itself, so the text lasts only as long as the record and
    // until its message is next rewritten.
    return (parser->flags & JSON_STATE_FAILED) != 0 ? parser->message : nullptr;
}

// The header gives callers built with GCC or Clang the same body inline; this
// is the definition for every other caller and for the function's address
// (Accessors.TextOfTheLastStringOrNumber compares the two).
const char *json_get_string(const json_parser *parser, std::size_t *length) {
    if (length != nullptr) {
        *length = parser->text == nullptr ? 0 : parser->text_length;
    }
    // Before any text is allocated the result is an empty string, not null. Otherwise it is the
    // parser's own block, which growth may move and json_close frees.
    return parser->text == nullptr ? "" : parser->text;
}

std::size_t json_get_lineno(const json_parser *parser) { return parser->lineno; }

std::size_t json_get_position(const json_parser *parser) { return parser->input.position; }

} // extern "C"
