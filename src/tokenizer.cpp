// The token driver: whitespace and lines, containers and separators, the
// keywords, and what may follow a complete top-level value.
#include "numbers.hpp"
#include "readers.hpp"
#include "strings.hpp"

namespace tarnel {
namespace {

bool is_streaming(const json_parser *parser) { return (parser->flags & JSON_STATE_STREAMING) != 0; }

bool no_container_open(const json_parser *parser) { return parser->stack_top == no_frame; }

// Consumes whitespace, counting line feeds; returns the first other byte,
// consumed, or -1.
template <class Reader>
TARNEL_ALWAYS_INLINE int skip_space(json_parser *parser, Reader &in) {
    return in.get_past_space(parser);
}

// Grows the frame stack: 4 frames at first, then double the capacity, so
// that any depth costs linear time even with an allocator that copies.
int grow_stack(json_parser *parser) {
    const std::size_t capacity = parser->stack_capacity;
    const std::size_t max_frames = static_cast<std::size_t>(-1) / sizeof(json_frame);
    const std::size_t grown_capacity = capacity == 0 ? JSON_STACK_STEP : 2 * capacity;
    if (capacity > max_frames / 2) {
        record_message(parser, messages::out_of_memory);
        return -1;
    }
    void *grown = parser->memory.realloc_fn(parser->stack, grown_capacity * sizeof(json_frame));
    if (grown == nullptr) {
        record_message(parser, messages::out_of_memory);
        return -1;
    }
    parser->stack = static_cast<json_frame *>(grown);
    parser->stack_capacity = grown_capacity;
    return 0;
}

template <class Reader>
TARNEL_ALWAYS_INLINE json_token push_frame(json_parser *parser, Reader &in, json_token kind) {
    const std::size_t index = parser->stack_top + 1; // all-ones wraps to 0
    if (index >= parser->stack_capacity) {
        in.before_call_out();
        if (grow_stack(parser) != 0) {
            return JSON_TOK_ERROR;
        }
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
template <class Reader, std::size_t size>
TARNEL_ALWAYS_INLINE json_token match_literal(json_parser *parser, Reader &in,
                                              const char (&word)[size], json_token kind) {
    if (in.take_keyword_tail(word)) {
        return kind;
    }
    for (const char *rest = word + 1; *rest != '\0'; ++rest) {
        const int c = in.get();
        if (c != *rest) {
            record_expected_letter(parser, c, *rest);
            return JSON_TOK_ERROR;
        }
    }
    return kind;
}

// Reads one value whose first byte c (or -1) has been consumed.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token lex_value(json_parser *parser, Reader &in, int c) {
    ++parser->value_count;
    if (c == '"') { // the most common value, settled by one comparison
        return lex_string(parser, in);
    }
    switch (c) {
    case end_of_input:
        record_message(parser, messages::unexpected_end_of_text);
        return JSON_TOK_ERROR;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return lex_number(parser, in, c);
    case '{': return push_frame(parser, in, JSON_TOK_OBJECT);
    case '[': return push_frame(parser, in, JSON_TOK_ARRAY);
    case 't': return match_literal(parser, in, "true", JSON_TOK_TRUE);
    case 'f': return match_literal(parser, in, "false", JSON_TOK_FALSE);
    case 'n': return match_literal(parser, in, "null", JSON_TOK_NULL);
    default: record_error(parser, messages::unexpected_byte_in_value, c); return JSON_TOK_ERROR;
    }
}

// After a complete top-level value with streaming off: only whitespace may
// follow. Its line feeds are not counted.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token check_end_of_text(json_parser *parser, Reader &in) {
    for (;;) {
        const int c = in.peek();
        if (c == end_of_input) {
            return JSON_TOK_DONE;
        }
        if (!is_space(c)) {
            record_error(parser, messages::expected_end_of_text_instead_of_byte, c);
            return JSON_TOK_ERROR;
        }
        in.get();
    }
}

// In an array, after the first byte c past whitespace: false where the
// array ends or c is out of place (the token is in kind), else true with
// the next element's first byte in c.
template <class Reader>
TARNEL_ALWAYS_INLINE bool next_in_array(json_parser *parser, Reader &in, json_frame &frame, int &c,
                                        json_token &kind) {
    if (c == ']') {
        kind = pop_frame(parser, JSON_TOK_ARRAY);
        return false;
    }
    if (frame.count == 0) {
        frame.count = 1;
    } else if (c == ',') {
        ++frame.count;
        c = skip_space(parser, in);
    } else {
        record_unexpected(parser, c, "");
        kind = JSON_TOK_ERROR;
        return false;
    }
    return true;
}

// In an object, after the first byte c past whitespace, as next_in_array:
// true with the first byte of a member name, or of the member value after
// its colon, in c; is_name tells which. A name is counted in its object
// before it is read, and uncounted again where it is not a string.
template <class Reader>
TARNEL_ALWAYS_INLINE bool next_in_object(json_parser *parser, Reader &in, json_frame &frame, int &c,
                                         json_token &kind, bool &is_name) {
    if (frame.count == 0) {
        if (c == '}') {
            kind = pop_frame(parser, JSON_TOK_OBJECT);
            return false;
        }
        ++frame.count;
        is_name = true;
        return true;
    }
    if ((frame.count & 1) != 0) {
        if (c != ':') {
            record_message(parser, messages::expected_colon);
            kind = JSON_TOK_ERROR;
            return false;
        }
        ++frame.count;
        c = skip_space(parser, in);
        return true;
    }
    if (c == ',') {
        is_name = true;
        c = skip_space(parser, in);
        ++frame.count;
        return true;
    }
    if (c == '}') {
        kind = pop_frame(parser, JSON_TOK_OBJECT);
        return false;
    }
    record_message(parser, messages::expected_comma_or_end);
    kind = JSON_TOK_ERROR;
    return false;
}

// A member name was read as any value, and counted: a string stays
// counted in its object, and anything else is uncounted and an error. A
// name that turned out to be a container has pushed a frame, which may have
// moved the stack: the object is the frame below it.
TARNEL_NOINLINE json_token judge_name_otherwise(json_parser *parser, json_token kind) {
    std::size_t object = parser->stack_top;
    if (kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY) {
        --object;
    }
    --parser->stack[object].count;
    if (kind == JSON_TOK_ERROR) {
        return kind;
    }
    record_error(parser, "%s",
                 parser->stack[object].count == 0 ? messages::expected_name_or_end
                                                  : messages::expected_name);
    return JSON_TOK_ERROR;
}

// json_next after the error and look-ahead checks. Every value, member
// names included, is read by the one call at the end, so that the value
// reader and the lexers are inlined once per reader.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token read_token(json_parser *parser, Reader &in) {
    int c;
    bool is_name = false;
    if (no_container_open(parser)) {
        if (parser->value_count != 0) {
            return is_streaming(parser) ? JSON_TOK_DONE : check_end_of_text(parser, in);
        }
        c = skip_space(parser, in);
        if (c == end_of_input && is_streaming(parser)) {
            return JSON_TOK_DONE;
        }
    } else {
        c = skip_space(parser, in);
        json_frame &frame = parser->stack[parser->stack_top];
        json_token kind = no_token;
        const bool value_follows = frame.kind == JSON_TOK_ARRAY
                                       ? next_in_array(parser, in, frame, c, kind)
                                       : next_in_object(parser, in, frame, c, kind, is_name);
        if (!value_follows) {
            return kind;
        }
    }
    const json_token kind = lex_value(parser, in, c);
    if (kind != JSON_TOK_STRING && rarely(is_name)) {
        return judge_name_otherwise(parser, kind);
    }
    return kind;
}

template <class Reader>
TARNEL_ALWAYS_INLINE json_token read_token_from(json_parser *parser) {
    Reader reader(parser);
    return read_token(parser, reader);
}

// The sources other than buffers, kept out of json_next so that its own
// frame stays small for the buffer's path.
TARNEL_NOINLINE json_token read_token_from_other_source(json_parser *parser) {
    if (has_callback_adapters(parser->input)) {
        return read_token_from<CallbackReader>(parser);
    }
    if (has_stream_adapters(parser->input)) {
        return read_token_from<StdioReader>(parser);
    }
    return read_token_from<InputReader>(parser);
}

} // namespace
} // namespace tarnel

using namespace tarnel;

extern "C" {

json_token json_next(json_parser *parser) {
    if ((parser->flags & JSON_STATE_FAILED) != 0) {
        return JSON_TOK_ERROR;
    }
    if (parser->pending != no_token) {
        const json_token kind = parser->pending;
        parser->pending = no_token;
        return kind;
    }
    if (has_buffer_adapters(parser->input)) {
        return read_token_from<BufferReader>(parser);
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
