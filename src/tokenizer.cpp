// The token driver: whitespace and lines, containers and separators, the
// keywords, and what may follow a complete top-level value.
#include "numbers.hpp"
#include "readers.hpp"
#include "strings.hpp"

#include <cstring>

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
// its colon, in c; is_name tells which.
template <class Reader>
TARNEL_ALWAYS_INLINE bool next_in_object(json_parser *parser, Reader &in, json_frame &frame, int &c,
                                         json_token &kind, bool &is_name) {
    if (frame.count == 0) {
        if (c == '}') {
            kind = pop_frame(parser, JSON_TOK_OBJECT);
            return false;
        }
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

// A member name was read as any value: a string counts in its object, and
// anything else is an error. A name that turned out to be a container has
// pushed a frame, which may have moved the stack: the object is the frame
// below it.
TARNEL_NOINLINE json_token judge_name_otherwise(json_parser *parser, json_token kind) {
    if (kind == JSON_TOK_ERROR) {
        return kind;
    }
    std::size_t object = parser->stack_top;
    if (kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY) {
        --object;
    }
    record_error(parser, "%s",
                 parser->stack[object].count == 0 ? messages::expected_name_or_end
                                                  : messages::expected_name);
    return JSON_TOK_ERROR;
}

TARNEL_ALWAYS_INLINE json_token judge_name(json_parser *parser, json_token kind) {
    if (kind == JSON_TOK_STRING) {
        ++parser->stack[parser->stack_top].count;
        return kind;
    }
    return judge_name_otherwise(parser, kind);
}

// json_next after the error and look-ahead checks. Every value, member
// names included, is read by the one call at the end, so that the value
// reader and the lexers are inlined once per reader. is_name tells a batch
// whether a member name was read.
template <class Reader>
TARNEL_ALWAYS_INLINE json_token read_token(json_parser *parser, Reader &in, bool &is_name) {
    int c;
    is_name = false;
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
    if (!is_name) {
        return kind;
    }
    return judge_name(parser, kind);
}

template <class Reader>
TARNEL_ALWAYS_INLINE json_token read_token_from(json_parser *parser) {
    Reader reader(parser);
    bool is_name;
    return read_token(parser, reader, is_name);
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

// text_length while a batch's token has written no text.
constexpr std::size_t no_text_written = static_cast<std::size_t>(-1);

// Where a batch's texts lie in the parser's text: the kept ones one after
// another from the start, each with its NUL, and the last text written,
// which has to end up at the start, as json_next leaves it.
struct BatchTexts {
    std::size_t kept_end = 0;
    std::size_t last_offset = 0;
    std::size_t last_length = no_text_written;
    const json_batch_token *last_kept = nullptr; // its token, where it is a kept one
    const char *last_unwritten = nullptr; // a plain string passed over, not written
};

// A string just read is a member name: its object has counted it, and
// only a name leaves the count odd.
bool is_member_name(const json_parser *parser) {
    if (no_container_open(parser)) {
        return false;
    }
    const json_frame &frame = parser->stack[parser->stack_top];
    return frame.kind == JSON_TOK_OBJECT && (frame.count & 1) != 0;
}

// Where a string or number just read lies in the source's bytes, if it
// does: over a view of all the bytes, a number always, and a string whose
// bytes between the quotes are as many as its text's.
template <class Reader>
TARNEL_ALWAYS_INLINE const char *text_in_source(Reader &in, json_token kind, std::size_t length) {
    const unsigned char *const end = in.cursor();
    if (kind == JSON_TOK_NUMBER) {
        return reinterpret_cast<const char *>(end - length);
    }
    const unsigned char *const start = in.value_start();
    if (static_cast<std::size_t>(end - 1 - start) == length) {
        return reinterpret_cast<const char *>(start);
    }
    return nullptr;
}

// Tokens into tokens[count] onwards, with one reader for the whole batch:
// each lexer writes its text past the texts kept so far.
template <class Reader, bool in_source>
TARNEL_ALWAYS_INLINE std::size_t read_batch(json_parser *parser, json_batch_token *tokens,
                                            std::size_t capacity, std::size_t count,
                                            BatchTexts &texts) {
    Reader in(parser);
    while (count < capacity) {
        json_batch_token &token = tokens[count++];
        in.text_base = texts.kept_end;
        parser->text_length = no_text_written;
        bool is_name;
        const json_token kind = read_token(parser, in, is_name);
        token.kind = kind;
        token.name = is_name && kind == JSON_TOK_STRING;
        token.text = nullptr;
        token.length = 0;
        const std::size_t written = parser->text_length;
        bool passed_over = false;
        if constexpr (in_source) {
            if (kind == JSON_TOK_STRING && written == no_text_written) {
                // A plain string passed over in place: its room is made.
                token.text = reinterpret_cast<const char *>(in.value_start());
                token.length = static_cast<std::size_t>(in.cursor() - 1 - in.value_start());
                texts.last_offset = texts.kept_end;
                texts.last_length = token.length + 1;
                texts.last_kept = nullptr;
                texts.last_unwritten = token.text;
                passed_over = true;
            }
        }
        if (!passed_over && written != no_text_written) {
            texts.last_offset = texts.kept_end;
            texts.last_length = written;
            texts.last_kept = nullptr;
            texts.last_unwritten = nullptr;
            if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
                token.length = written - 1;
                if constexpr (in_source) {
                    token.text = text_in_source(in, kind, token.length);
                }
                if (token.text == nullptr) { // pointed at once the batch is over
                    texts.kept_end += written;
                    texts.last_kept = &token;
                }
            }
        }
        if (kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR) {
            break;
        }
    }
    return count;
}

TARNEL_NOINLINE std::size_t read_batch_from_other_source(json_parser *parser,
                                                         json_batch_token *tokens,
                                                         std::size_t capacity, std::size_t count,
                                                         BatchTexts &texts) {
    if (has_callback_adapters(parser->input)) {
        return read_batch<CallbackReader, false>(parser, tokens, capacity, count, texts);
    }
    if (has_stream_adapters(parser->input)) {
        return read_batch<StdioReader, false>(parser, tokens, capacity, count, texts);
    }
    return read_batch<InputReader, false>(parser, tokens, capacity, count, texts);
}

void reverse_bytes(char *first, char *last) {
    while (first < last) {
        --last;
        const char byte = *first;
        *first++ = *last;
        *last = byte;
    }
}

// Moves [middle, last) in front of [first, middle): a short last part
// through a copy on the stack, else by three reversals (a function of the
// library's own, as a standard template would be exported from an
// unoptimised build).
void rotate_bytes(char *first, char *middle, char *last) {
    constexpr std::size_t short_part = 256;
    const auto length = static_cast<std::size_t>(last - middle);
    if (length <= short_part) {
        char part[short_part];
        std::memcpy(part, middle, length);
        std::memmove(first + length, first, static_cast<std::size_t>(middle - first));
        std::memcpy(first, part, length);
        return;
    }
    reverse_bytes(first, middle);
    reverse_bytes(middle, last);
    reverse_bytes(first, last);
}

// Leaves the last text written at the start of the parser's text, as
// json_next leaves it, the kept texts behind it, and points the tokens at
// them.
void settle_batch_texts(json_parser *parser, json_batch_token *tokens, std::size_t count,
                        const BatchTexts &texts, std::size_t length_before) {
    if (texts.last_length == no_text_written) {
        parser->text_length = length_before;
        return;
    }
    char *const text = parser->text;
    const std::size_t last = texts.last_length;
    if (texts.last_unwritten != nullptr) {
        std::memmove(text + last, text, texts.last_offset);
        std::memcpy(text, texts.last_unwritten, last - 1);
        text[last - 1] = '\0';
    } else if (text != nullptr && texts.last_offset != 0) {
        rotate_bytes(text, text + texts.last_offset, text + texts.last_offset + last);
    }
    parser->text_length = last;
    std::size_t offset = texts.last_offset != 0 ? last : 0;
    for (std::size_t i = 0; i < count; ++i) {
        json_batch_token &token = tokens[i];
        if (token.text != nullptr ||
            (token.kind != JSON_TOK_STRING && token.kind != JSON_TOK_NUMBER)) {
            continue;
        }
        if (&token == texts.last_kept) {
            token.text = text;
        } else {
            token.text = text + offset;
            offset += token.length + 1;
        }
    }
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

std::size_t json_next_batch(json_parser *parser, json_batch_token *tokens, std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    if ((parser->flags & JSON_STATE_FAILED) != 0) {
        tokens[0] = {JSON_TOK_ERROR, false, nullptr, 0};
        return 1;
    }
    BatchTexts texts;
    std::size_t count = 0;
    const std::size_t length_before = parser->text_length;
    if (parser->pending != no_token) {
        const json_token kind = parser->pending;
        parser->pending = no_token;
        json_batch_token &token = tokens[count++];
        token = {kind, false, nullptr, 0};
        if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
            // Its text is the parser's, where json_peek left it.
            token.name = kind == JSON_TOK_STRING && is_member_name(parser);
            token.length = length_before - 1;
            texts.kept_end = length_before;
            texts.last_offset = 0;
            texts.last_length = length_before;
            texts.last_kept = &token;
        } else if (kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR) {
            return count; // an error taken ahead outlives a json_reset
        }
    }
    if (count < capacity) {
        count = has_buffer_adapters(parser->input)
                    ? read_batch<BatchBufferReader, true>(parser, tokens, capacity, count, texts)
                    : read_batch_from_other_source(parser, tokens, capacity, count, texts);
    }
    settle_batch_texts(parser, tokens, count, texts, length_before);
    return count;
}

} // extern "C"
