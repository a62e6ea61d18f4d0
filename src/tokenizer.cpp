// The token driver: whitespace and lines, containers and separators, the
// keywords, and what may follow a complete top-level value.
#include "in_place.hpp"
#include "internal.hpp"

namespace tarnel {
namespace {

bool is_streaming(const json_parser *parser) {
    return (parser->flags & JSON_STATE_STREAMING) != 0;
}

bool no_container_open(const json_parser *parser) { return parser->stack_top == no_frame; }

// Consumes whitespace, counting line feeds; returns the first other byte,
// consumed, or -1.
template <class Reader>
inline int skip_space(json_parser *parser, Reader &in) {
    for (;;) {
        const int c = in.get();
        if (!is_space(c)) {
            return c;
        }
        if (c == '\n') {
            ++parser->lineno;
        }
        in.skip_space_run(parser);
    }
}

// A callback source passes whitespace in a loop of its own.
inline int skip_space(json_parser *parser, CallbackReader &in) { return in.get_past_space(parser); }

// Grows the frame stack: 4 frames at first, then double the capacity, so
// that any depth costs linear time even with an allocator that copies.
int grow_stack(json_parser *parser) {
    const std::size_t capacity = parser->stack_capacity;
    const std::size_t max_frames = static_cast<std::size_t>(-1) / sizeof(json_frame);
    const std::size_t grown_capacity = capacity == 0 ? JSON_STACK_STEP : 2 * capacity;
    if (capacity > max_frames / 2) {
        record_error(parser, "out of memory");
        return -1;
    }
    void *grown = parser->memory.realloc_fn(parser->stack, grown_capacity * sizeof(json_frame));
    if (grown == nullptr) {
        record_error(parser, "out of memory");
        return -1;
    }
    parser->stack = static_cast<json_frame *>(grown);
    parser->stack_capacity = grown_capacity;
    return 0;
}

json_token push_frame(json_parser *parser, json_token kind) {
    const std::size_t index = parser->stack_top + 1; // all-ones wraps to 0
    if (index >= parser->stack_capacity && grow_stack(parser) != 0) {
        return JSON_TOK_ERROR;
    }
    parser->stack_top = index;
    parser->stack[index].kind = kind;
    parser->stack[index].count = 0;
    return kind;
}

json_token pop_frame(json_parser *parser, json_token kind) {
    --parser->stack_top; // 0 wraps to all-ones
    return kind == JSON_TOK_ARRAY ? JSON_TOK_ARRAY_END : JSON_TOK_OBJECT_END;
}

// Matches the rest of a keyword whose first letter was consumed.
template <class Reader>
json_token match_literal(json_parser *parser, Reader &in, const char *rest, json_token kind) {
    for (; *rest != '\0'; ++rest) {
        const int c = in.get();
        if (c == *rest) {
            continue;
        }
        if (c == end_of_input) {
            record_error(parser, "expected '%c' instead of end of text", *rest);
        } else {
            record_error(parser, "expected '%c' instead of byte '%c'", *rest, c);
        }
        return JSON_TOK_ERROR;
    }
    return kind;
}

// Reads one value whose first byte c (or -1) has been consumed.
template <class Reader>
inline json_token lex_value(json_parser *parser, Reader &in, int c) {
    ++parser->value_count;
    switch (c) {
    case end_of_input:
        record_error(parser, "unexpected end of text");
        return JSON_TOK_ERROR;
    case '"':
        return lex_string(parser, in);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return lex_number(parser, in, c);
    case '{':
        return push_frame(parser, JSON_TOK_OBJECT);
    case '[':
        return push_frame(parser, JSON_TOK_ARRAY);
    case 't':
        return match_literal(parser, in, "rue", JSON_TOK_TRUE);
    case 'f':
        return match_literal(parser, in, "alse", JSON_TOK_FALSE);
    case 'n':
        return match_literal(parser, in, "ull", JSON_TOK_NULL);
    default:
        record_error(parser, "unexpected byte '%c' in value", c);
        return JSON_TOK_ERROR;
    }
}

// After a complete top-level value with streaming off: only whitespace may
// follow. Its line feeds are not counted.
template <class Reader>
json_token check_end_of_text(json_parser *parser, Reader &in) {
    for (;;) {
        const int c = in.peek();
        if (c == end_of_input) {
            return JSON_TOK_DONE;
        }
        if (!is_space(c)) {
            record_error(parser, "expected end of text instead of byte '%c'", c);
            return JSON_TOK_ERROR;
        }
        in.get();
    }
}

// In an array, after the first byte c past whitespace: the next element, or
// the end. Every element is read by the one call at the end, so that the
// value reader is inlined once per reader.
template <class Reader>
json_token next_in_array(json_parser *parser, Reader &in, json_frame &frame, int c) {
    if (c == ']') {
        return pop_frame(parser, JSON_TOK_ARRAY);
    }
    if (frame.count == 0) {
        frame.count = 1;
    } else if (c == ',') {
        ++frame.count;
        c = skip_space(parser, in);
    } else {
        if (c == end_of_input) {
            record_error(parser, "unexpected end of text");
        } else {
            record_error(parser, "unexpected byte '%c'", c);
        }
        return JSON_TOK_ERROR;
    }
    return lex_value(parser, in, c);
}

// In an object, after the first byte c past whitespace: a member name, the
// member value after its colon, or the end. A member name is read as any
// value and judged once read.
template <class Reader>
json_token next_in_object(json_parser *parser, Reader &in, json_frame &frame, int c) {
    const char *not_a_name = "expected member name";
    if (frame.count == 0) {
        if (c == '}') {
            return pop_frame(parser, JSON_TOK_OBJECT);
        }
        not_a_name = "expected member name or '}'";
    } else if ((frame.count & 1) != 0) {
        if (c != ':') {
            record_error(parser, "expected ':' after member name");
            return JSON_TOK_ERROR;
        }
        ++frame.count;
        return lex_value(parser, in, skip_space(parser, in));
    } else if (c == ',') {
        c = skip_space(parser, in);
    } else if (c == '}') {
        return pop_frame(parser, JSON_TOK_OBJECT);
    } else {
        record_error(parser, "expected ',' or '}' after member value");
        return JSON_TOK_ERROR;
    }
    // A name that turns out to be a container has pushed a frame, which may
    // have moved the stack: the object is found again by its index.
    const std::size_t object = parser->stack_top;
    const json_token kind = lex_value(parser, in, c);
    if (kind == JSON_TOK_STRING) {
        ++parser->stack[object].count;
        return kind;
    }
    if (kind != JSON_TOK_ERROR) {
        record_error(parser, "%s", not_a_name);
    }
    return JSON_TOK_ERROR;
}

// json_next after the error and look-ahead checks.
template <class Reader>
json_token read_token(json_parser *parser, Reader &in) {
    if (no_container_open(parser)) {
        if (parser->value_count != 0) {
            return is_streaming(parser) ? JSON_TOK_DONE : check_end_of_text(parser, in);
        }
        const int c = skip_space(parser, in);
        if (c == end_of_input && is_streaming(parser)) {
            return JSON_TOK_DONE;
        }
        return lex_value(parser, in, c);
    }
    const int c = skip_space(parser, in);
    json_frame &frame = parser->stack[parser->stack_top];
    if (frame.kind == JSON_TOK_ARRAY) {
        return next_in_array(parser, in, frame, c);
    }
    return next_in_object(parser, in, frame, c);
}

template <class Reader>
json_token read_token_from(json_parser *parser) {
    Reader reader(parser);
    return read_token(parser, reader);
}

// The byte path for a buffer, out of line so that json_next stays small.
TARNEL_NOINLINE json_token read_token_from_buffer_bytes(json_parser *parser) {
    // The end of a value in a sequence, the one token here of every NDJSON
    // line, is answered before the byte path's frame is set up.
    if (no_container_open(parser) && parser->value_count != 0 && is_streaming(parser)) {
        return JSON_TOK_DONE;
    }
    return read_token_from<BufferReader>(parser);
}

// A buffer or string source: the common tokens in place, the rest byte by
// byte from the same state.
inline json_token read_token_from_buffer(json_parser *parser) {
    const unsigned char *const data = parser->input.source.buffer;
    std::size_t lines = 0;
    const in_place::Step step = in_place::read_token<true>(
        parser, data + parser->input.position, data + parser->input.source.length, lines);
    if (step.kind == no_token) {
        return read_token_from_buffer_bytes(parser);
    }
    parser->input.position = static_cast<std::size_t>(step.p - data);
    parser->lineno += lines;
    return step.kind;
}

#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
// A stream: a token that lies whole in the stream's filled buffer is read in
// place; where the buffer ends first, or a byte is pushed back, the stream
// reader takes it byte by byte.
json_token read_token_in_stream_buffer(json_parser *parser) {
    FILE *const stream = parser->input.source.stream;
    flockfile(stream);
    const unsigned char *const begin = stdio_buffered(stream);
    std::size_t lines = 0;
    const in_place::Step step =
        in_place::read_token<false>(parser, begin, stdio_buffered_end(stream), lines);
    if (step.kind != no_token) {
        stdio_take_buffered(stream, step.p);
        parser->input.position += static_cast<std::size_t>(step.p - begin);
        parser->lineno += lines;
    }
    funlockfile(stream);
    return step.kind;
}
#endif

json_token read_token_from_stream(json_parser *parser) {
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    const json_token kind = read_token_in_stream_buffer(parser);
    if (kind != no_token) {
        return kind;
    }
#endif
    return read_token_from<StreamReader>(parser);
}

// A block reader: a token that lies whole in the filled part of the window
// is read in place; one that reaches its end is read byte by byte through
// the adapters, which refill the window.
json_token read_token_in_window(json_parser *parser) {
    json_reader *const reader = static_cast<json_reader *>(parser->input.source.user);
    const unsigned char *const begin = reader->window + reader->next;
    std::size_t lines = 0;
    const in_place::Step step =
        in_place::read_token<false>(parser, begin, reader->window + reader->end, lines);
    if (step.kind != no_token) {
        const auto taken = static_cast<std::size_t>(step.p - begin);
        reader->next += taken;
        parser->input.position += taken;
        parser->lineno += lines;
    }
    return step.kind;
}

// The sources other than buffers, kept out of json_next so that its own
// frame stays small for the buffer's path.
TARNEL_NOINLINE json_token read_token_from_other_source(json_parser *parser) {
    if (has_callback_adapters(parser->input)) {
        return read_token_from<CallbackReader>(parser);
    }
    if (has_stream_adapters(parser->input)) {
        return read_token_from_stream(parser);
    }
    const json_token kind = read_token_from<InputReader>(parser);
    // A block reader records a failed read itself: whatever the lexers made
    // of the -1 that came with it, the token is an error.
    return (parser->flags & JSON_STATE_FAILED) != 0 ? JSON_TOK_ERROR : kind;
}

// A block reader, apart from the other sources so that a token read in
// place pays for no more than its own path.
TARNEL_NOINLINE json_token read_token_from_reader(json_parser *parser) {
    const json_token kind = read_token_in_window(parser);
    if (kind != no_token) {
        return kind;
    }
    return read_token_from_other_source(parser);
}

// json_next with an error recorded or a token taken ahead by json_peek.
TARNEL_NOINLINE json_token failed_or_pending(json_parser *parser) {
    if ((parser->flags & JSON_STATE_FAILED) != 0) {
        return JSON_TOK_ERROR;
    }
    const json_token kind = parser->pending;
    parser->pending = no_token;
    return kind;
}

} // namespace
} // namespace tarnel

using namespace tarnel;

extern "C" {

json_token json_next(json_parser *parser) {
    // A recorded error and a token taken ahead are both rare: one test
    // finds either, and the slow path keeps the error first.
    if (((parser->flags & JSON_STATE_FAILED) | static_cast<std::uint32_t>(parser->pending)) != 0) {
        return failed_or_pending(parser);
    }
    if (has_buffer_adapters(parser->input)) {
        return read_token_from_buffer(parser);
    }
    if (has_reader_adapters(parser->input)) {
        return read_token_from_reader(parser);
    }
    return read_token_from_other_source(parser);
}

json_token json_peek(json_parser *parser) {
    if (parser->pending == no_token) {
        parser->pending = json_next(parser);
    }
    return parser->pending;
}

bool json_isspace(int c) { return is_space(c); }

} // extern "C"
