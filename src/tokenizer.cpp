// The token driver: whitespace and lines, containers and separators, the
// keywords, and what may follow a complete top-level value. It is written
// once, over a reader (readers.hpp), with the lexers inlined into it, and
// compiled for each kind of source; json_next, the batches and the skips
// read through it.
#include "numbers.hpp"
#include "readers.hpp"
#include "strings.hpp"

#include <cstring>

namespace tarnel {
namespace {

bool is_streaming(const json_parser *parser) { return (parser->flags & JSON_STATE_STREAMING) != 0; }

bool no_container_open(const json_parser *parser) { return parser->stack_top == no_frame; }

// Whether a string is read as a member name, which every reading tells the
// string lexer; and what a batch over a buffer learns of a string or
// number: its first byte (a string's opening quote) and whether its text
// was passed over unwritten.
struct Placed {
    const unsigned char *value = nullptr;
    bool unwritten = false;
    bool name = false;
};

// Grows the frame stack: 4 frames at first, then double the capacity, so
// that any depth costs linear time even with an allocator that copies.
TARNEL_NOINLINE TARNEL_COLD int grow_stack(json_parser *parser) {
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
TARNEL_ALWAYS_INLINE inline json_token push_frame(json_parser *parser, Reader &in,
                                                  json_token kind) {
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

// Records "expected 'letter' instead of ..." for c, met in a keyword.
TARNEL_NOINLINE TARNEL_COLD json_token record_wrong_letter(json_parser *parser, char letter,
                                                           int c) {
    char expected[sizeof messages::expected_letter];
    std::memcpy(expected, messages::expected_letter, sizeof expected);
    expected[messages::expected_letter_at] = letter;
    record_instead_of(parser, expected, c);
    return JSON_TOK_ERROR;
}

// Matches the rest of a keyword whose first letter was consumed, letter by
// letter: where the reader did not take it whole.
template <class Reader>
TARNEL_NOINLINE json_token match_letters(json_parser *parser, Reader &in, const char *rest,
                                         json_token kind) {
    for (; *rest != '\0'; ++rest) {
        const int c = in.get();
        if (c != *rest) {
            return record_wrong_letter(parser, *rest, c);
        }
    }
    return kind;
}

// A callback source gets the letters in a loop of its own.
TARNEL_NOINLINE json_token match_letters(json_parser *parser, CallbackReader &in, const char *rest,
                                         json_token kind) {
    int c = 0;
    rest = in.get_letters(rest, c);
    return *rest == '\0' ? kind : record_wrong_letter(parser, *rest, c);
}

// word is the whole keyword, whose first letter was consumed.
template <class Reader, std::size_t size>
TARNEL_ALWAYS_INLINE inline json_token lex_keyword(json_parser *parser, Reader &in,
                                                   const char (&word)[size], json_token kind) {
    if (in.take_keyword_tail(word)) {
        return kind;
    }
    const char *const rest = word + 1;
    return in.call_out([parser, rest, kind](auto &reader) TARNEL_ALWAYS_INLINE {
        return match_letters(parser, reader, rest, kind);
    });
}

// A string value or member name after its opening quote.
template <bool pass_texts, class Reader>
TARNEL_ALWAYS_INLINE inline json_token lex_string_token(json_parser *parser, Reader &in,
                                                        Placed &placed) {
    bool passed = false;
    if constexpr (pass_texts) {
        placed.value = in.cursor() - 1;
    }
    const json_token kind = lex_string<pass_texts>(parser, in, passed, placed.name);
    placed.unwritten = passed;
    return kind;
}

// A number passed over, unwritten, that the record must show after all (a
// member name that is not a string): written at base, as json_next would.
TARNEL_NOINLINE TARNEL_COLD void write_passed_text(json_parser *parser, std::size_t base,
                                                   const unsigned char *first,
                                                   const unsigned char *end) {
    const auto length = static_cast<std::size_t>(end - first);
    std::memcpy(parser->text + base, first, length);
    parser->text[base + length] = '\0';
    parser->text_length = base + length + 1;
}

// Reads one value whose first byte c (or -1) has been consumed.
template <bool pass_texts, class Reader>
TARNEL_ALWAYS_INLINE inline json_token lex_value(json_parser *parser, Reader &in, int c,
                                                 Placed &placed) {
    ++parser->value_count;
    if (c == '"') { // the most common value, tested before the others
        return lex_string_token<pass_texts>(parser, in, placed);
    }
    switch (c) {
    case end_of_input:
        record_message(parser, messages::end_of_text);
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
    case '9': {
        const unsigned char *first = nullptr;
        const json_token kind = lex_number<pass_texts>(parser, in, c, first);
        placed.value = first;
        placed.unwritten = pass_texts;
        return kind;
    }
    case '{':
        return push_frame(parser, in, JSON_TOK_OBJECT);
    case '[':
        return push_frame(parser, in, JSON_TOK_ARRAY);
    case 't':
        return lex_keyword(parser, in, "true", JSON_TOK_TRUE);
    case 'f':
        return lex_keyword(parser, in, "false", JSON_TOK_FALSE);
    case 'n':
        return lex_keyword(parser, in, "null", JSON_TOK_NULL);
    default:
        record_error(parser, messages::byte_in_value, c);
        return JSON_TOK_ERROR;
    }
}

// After a complete top-level value with streaming off: only whitespace may
// follow. Its line feeds are not counted.
template <class Reader>
TARNEL_NOINLINE json_token check_end_of_text(json_parser *parser, Reader &in) {
    for (;;) {
        const int c = in.peek();
        if (c == end_of_input) {
            return JSON_TOK_DONE;
        }
        if (!is_space(c)) {
            record_instead_of(parser, messages::expected_end_of_text, c);
            return JSON_TOK_ERROR;
        }
        in.get();
    }
}

// What next_in_array and next_in_object return where a value follows, whose
// first byte they leave in c: read_token reads every value, member names
// included, with the one call of lex_value, so that the value reader is
// inlined once per reader.
constexpr json_token read_value = no_token;

// In an array, after the first byte c past whitespace: the end, or the next
// element, with c its first byte.
template <class Reader>
TARNEL_ALWAYS_INLINE inline json_token next_in_array(json_parser *parser, Reader &in,
                                                     json_frame &frame, int &c) {
    if (c == ']') {
        return pop_frame(parser, JSON_TOK_ARRAY);
    }
    if (frame.count == 0) {
        frame.count = 1;
    } else if (c == ',') {
        ++frame.count;
        c = in.get_past_space(parser);
    } else {
        record_unexpected(parser, c, "");
        return JSON_TOK_ERROR;
    }
    return read_value;
}

// In an object, after the first byte c past whitespace: the end, or a
// member name (name set) or the member value after its colon, with c its
// first byte. A name is counted before it is read, so that the frame need
// not be held across it, and uncounted where it fails.
template <class Reader>
TARNEL_ALWAYS_INLINE inline json_token next_in_object(json_parser *parser, Reader &in,
                                                      json_frame &frame, int &c, bool &name) {
    const std::int64_t count = frame.count;
    if (unlikely(count == 0)) { // once an object
        if (c == '}') {
            return pop_frame(parser, JSON_TOK_OBJECT);
        }
    } else if ((count & 1) != 0) {
        if (c != ':') {
            record_message(parser, messages::expected_colon);
            return JSON_TOK_ERROR;
        }
        frame.count = count + 1;
        c = in.get_past_space(parser);
        return read_value;
    } else if (c == ',') {
        c = in.get_past_space(parser);
    } else if (c == '}') {
        return pop_frame(parser, JSON_TOK_OBJECT);
    } else {
        record_message(parser, messages::expected_comma_or_end);
        return JSON_TOK_ERROR;
    }
    frame.count = count + 1;
    name = true;
    return read_value;
}

// A member name that was read as something other than a string: uncounted,
// and, unless it failed already, refused. A name that turned out to be a
// container has pushed a frame on the object's.
TARNEL_NOINLINE TARNEL_COLD json_token refuse_name(json_parser *parser, json_token kind) {
    const bool pushed = kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY;
    json_frame &frame = parser->stack[parser->stack_top - (pushed ? 1 : 0)];
    --frame.count;
    if (kind != JSON_TOK_ERROR) {
        record_message(parser,
                       frame.count == 0 ? messages::expected_name_or_end : messages::expected_name);
    }
    return JSON_TOK_ERROR;
}

// json_next after the error and look-ahead checks.
template <bool pass_texts, class Reader>
TARNEL_ALWAYS_INLINE inline json_token read_token(json_parser *parser, Reader &in, Placed &placed) {
    int c;
    bool name = false;
    if (unlikely(no_container_open(parser))) { // once a value
        if (parser->value_count != 0) {
            if (is_streaming(parser)) {
                return JSON_TOK_DONE;
            }
            return in.call_out([parser](auto &reader) TARNEL_ALWAYS_INLINE {
                return check_end_of_text(parser, reader);
            });
        }
        c = in.get_past_space(parser);
        if (c == end_of_input && is_streaming(parser)) {
            return JSON_TOK_DONE;
        }
    } else {
        c = in.get_past_space(parser);
        json_frame &frame = parser->stack[parser->stack_top];
        const json_token step = frame.kind == JSON_TOK_ARRAY
                                    ? next_in_array(parser, in, frame, c)
                                    : next_in_object(parser, in, frame, c, name);
        if (step != read_value) {
            return step;
        }
    }
    placed.name = name;
    const json_token kind = lex_value<pass_texts>(parser, in, c, placed);
    if (unlikely(name) && kind != JSON_TOK_STRING) {
        if constexpr (pass_texts) {
            if (kind == JSON_TOK_NUMBER) {
                write_passed_text(parser, in.text_base, placed.value, in.cursor());
            }
        }
        return refuse_name(parser, kind);
    }
    return kind;
}

// A token from a reader made for it, its text at 0.
template <class Reader>
TARNEL_ALWAYS_INLINE inline json_token read_token_with(json_parser *parser) {
    Reader in(parser);
    Placed unused;
    return read_token<false>(parser, in, unused);
}

// A buffer or string source. Out of line, as every source's path is, so
// that json_next saves no registers before it knows the source: json_next
// jumps to its source's function.
TARNEL_NOINLINE json_token read_token_from_buffer(json_parser *parser) {
    return read_token_with<BufferReader>(parser);
}

// A block reader records a failed read where it is met: whatever the lexers
// made of the end of input that came with it, the token is an error.
json_token unless_read_failed(const json_parser *parser, json_token kind) {
    return (parser->flags & JSON_STATE_FAILED) != 0 ? JSON_TOK_ERROR : kind;
}

TARNEL_NOINLINE json_token read_token_from_reader(json_parser *parser) {
    return unless_read_failed(parser, read_token_with<WindowReader>(parser));
}

// A stream, each reader in a function of its own so that the stdio buffer's
// cursor keeps its register.
TARNEL_NOINLINE json_token read_token_from_stream(json_parser *parser) {
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    // Held apart from the reader, whose cursor stays in registers.
    const StreamLock lock(parser->input.source.stream);
#endif
    return read_token_with<StdioReader>(parser);
}

// A source whose adapters are the caller's.
TARNEL_NOINLINE json_token read_token_from_input(json_parser *parser) {
    return read_token_with<InputReader>(parser);
}

// A callback source whose adapters are the library's own.
TARNEL_NOINLINE json_token read_token_from_callbacks(json_parser *parser) {
    return read_token_with<CallbackReader>(parser);
}

// The sources other than buffers and block readers: a dispatch that jumps
// to the source's function.
json_token read_token_from_other_source(json_parser *parser) {
    if (has_callback_adapters(parser->input)) {
        return read_token_from_callbacks(parser);
    }
    if (has_stream_adapters(parser->input)) {
        return read_token_from_stream(parser);
    }
    return read_token_from_input(parser);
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

// ---------------------------------------------------------------------------
// Skipping.

// Values one after another, the first begun by first, just read, every
// later token from next(), until one that begins with until, or after one
// if one_value: returns that value's first token, or the error that
// stopped it. Each value is passed over whole; a container's end met where
// a value could begin closes the container around, as json_next reads it.
// next() is called in one place only, so that the reader inlined into it
// is inlined once.
template <class Next>
TARNEL_ALWAYS_INLINE inline json_token skip_values_tokens(json_token first, bool one_value,
                                                          json_token until, Next next) {
    std::size_t open = 0;     // containers of the value opened and not yet closed
    json_token begun = first; // the first token of the value being passed over
    for (json_token kind = first;; kind = next()) {
        if (open == 0) {
            begun = kind;
        }
        switch (kind) {
        case JSON_TOK_ARRAY:
        case JSON_TOK_OBJECT:
            ++open;
            break;
        case JSON_TOK_ARRAY_END:
        case JSON_TOK_OBJECT_END:
            open -= open != 0 ? 1 : 0;
            break;
        case JSON_TOK_ERROR:
        case JSON_TOK_DONE:
            return kind;
        default:
            break;
        }
        if (open == 0 && (one_value || begun == until)) {
            return begun;
        }
    }
}

// A held reader keeps the indentation widths it learns in indents; the
// others keep none.
template <class Reader>
TARNEL_ALWAYS_INLINE inline void keep_indents(Reader &in, IndentWidths &indents) {
    if constexpr (Reader::keeps_indents) {
        in.indents = &indents;
    }
}

// One reader for all the values, so that its state stays in registers
// from one token to the next; each token leaves the record as json_next
// would, a block reader's failed read included. The step is always inlined:
// GCC left it out of line for the window and stdio readers, a call a token
// with the cursor in memory.
template <class Reader, bool reads_fail = false>
TARNEL_ALWAYS_INLINE inline json_token skip_values_with(json_parser *parser, json_token first,
                                                        bool one_value, json_token until) {
    Reader in(parser);
    IndentWidths indents;
    keep_indents(in, indents);
    Placed unused;
    return skip_values_tokens(first, one_value, until, [&]() TARNEL_ALWAYS_INLINE {
        const json_token kind = read_token<false>(parser, in, unused);
        return reads_fail ? unless_read_failed(parser, kind) : kind;
    });
}

TARNEL_NOINLINE json_token skip_values_in_buffer(json_parser *parser, json_token first,
                                                 bool one_value, json_token until) {
    return skip_values_with<HeldBufferReader>(parser, first, one_value, until);
}

TARNEL_NOINLINE json_token skip_values_in_reader(json_parser *parser, json_token first,
                                                 bool one_value, json_token until) {
    return skip_values_with<HeldWindowReader, true>(parser, first, one_value, until);
}

TARNEL_NOINLINE json_token skip_values_in_stream(json_parser *parser, json_token first,
                                                 bool one_value, json_token until) {
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    const StreamLock lock(parser->input.source.stream);
#endif
    return skip_values_with<HeldStdioReader>(parser, first, one_value, until);
}

// ---------------------------------------------------------------------------
// Batches.
//
// A batch reads with the same paths as json_next, one token after another.
// Texts that the caller's bytes hold as they are (over a buffer: numbers,
// and strings without escapes) are pointed at there; every other text is
// kept in the token text, one after another with its NUL, and the next
// token's text is written past them. At the end the last text written is
// moved to the start of the token text, where json_next leaves it.

// text_length while a batch's token has written no text.
constexpr std::size_t no_text_written = static_cast<std::size_t>(-1);

// The last text written is told by its token where the token was read in
// place (last_placed), else by last_offset, last_length and last_kept.
struct BatchTexts {
    std::size_t kept_end = 0;                      // the kept texts end here: 0 if none
    json_batch_token *final_kept = nullptr;        // the last token whose text is kept
    const json_batch_token *last_placed = nullptr; // the last text's token, read in place
    std::size_t last_offset = 0;                   // the last text written
    std::size_t last_length = no_text_written;     // with its NUL, if it has one
    const json_batch_token *last_kept = nullptr;   // its token, where it is kept
};

// A string just read is a member name: its object has counted it, and only
// a name leaves the count odd.
bool is_member_name(const json_parser *parser) {
    if (no_container_open(parser)) {
        return false;
    }
    const json_frame &frame = parser->stack[parser->stack_top];
    return frame.kind == JSON_TOK_OBJECT && (frame.count & 1) != 0;
}

bool has_text(json_token kind) { return kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER; }

// The text of token, just written, is kept: the next one goes past it, which
// ends at end. Until the texts settle, the token's text points at the token
// kept before it, so that settling them visits the kept tokens alone.
void keep_text(BatchTexts &texts, json_batch_token &token, std::size_t end) {
    token.text = reinterpret_cast<const char *>(texts.final_kept);
    texts.final_kept = &token;
    texts.kept_end = end;
}

json_batch_token *kept_before(const json_batch_token &token) {
    return reinterpret_cast<json_batch_token *>(const_cast<char *>(token.text));
}

// Fills in a token just read, whose text, if it has one, is kept.
void note_batch_token(json_parser *parser, json_batch_token &token, json_token kind,
                      BatchTexts &texts) {
    token.kind = kind;
    token.name = kind == JSON_TOK_STRING && is_member_name(parser);
    token.text = nullptr;
    token.length = 0;
    const std::size_t length = parser->text_length;
    if (length == no_text_written) {
        return;
    }
    const std::size_t base = texts.kept_end;
    texts.last_placed = nullptr;
    texts.last_offset = base;
    texts.last_length = length - base;
    texts.last_kept = nullptr;
    if (!has_text(kind)) {
        return; // a failed token's text, which only the record shows
    }
    token.length = length - base - 1;
    texts.last_kept = &token;
    keep_text(texts, token, length);
}

// Where a string or number of length bytes, its text written at base, lies
// in the buffer, if it does: a number always, a string whose text is as long
// as its bytes between the quotes (an escape always makes the text shorter).
const char *text_in_buffer(json_token kind, const Placed &placed, const unsigned char *end,
                           std::size_t length) {
    const auto *const value = reinterpret_cast<const char *>(placed.value);
    if (kind == JSON_TOK_NUMBER) {
        return value;
    }
    const auto between_quotes = static_cast<std::size_t>(end - placed.value) - 2;
    return between_quotes == length ? value + 1 : nullptr;
}

// A buffer's batch: one reader for the whole batch, so that the cursor
// stays in a register across it. Out of line, so that its loop is laid out as
// the hot code it is.
TARNEL_NOINLINE std::size_t read_buffer_batch(json_parser *parser, json_batch_token *tokens,
                                              std::size_t capacity, std::size_t count,
                                              BatchTexts &batch_texts) {
    BatchTexts texts = batch_texts; // a local copy: no store through the reference per token
    HeldBufferReader in(parser);
    IndentWidths indents;
    keep_indents(in, indents);
    json_batch_token *const tokens_end = tokens + capacity;
    json_batch_token *token = tokens + count;
    for (; token != tokens_end; ++token) {
        const std::size_t base = texts.kept_end;
        in.text_base = base;
        parser->text_length = no_text_written;
        Placed placed;
        const json_token kind = read_token<true>(parser, in, placed);
        if (kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR) {
            note_batch_token(parser, *token, kind, texts);
            ++token;
            break;
        }
        token->kind = kind;
        if (!has_text(kind)) {
            token->name = false;
            token->text = nullptr;
            token->length = 0;
            continue;
        }
        const char *text;
        std::size_t length;
        if (placed.unwritten) { // passed over where it is: a number, or a plain string
            const std::size_t quotes = kind == JSON_TOK_STRING ? 1 : 0;
            length = static_cast<std::size_t>(in.cursor() - placed.value) - 2 * quotes;
            text = reinterpret_cast<const char *>(placed.value) + quotes;
        } else {
            length = parser->text_length - base - 1;
            text = text_in_buffer(kind, placed, in.cursor(), length);
        }
        token->name = placed.name;
        token->text = text;
        token->length = length;
        texts.last_placed = token;
        if (text == nullptr) {
            keep_text(texts, *token, base + length + 1);
        }
    }
    batch_texts = texts;
    return static_cast<std::size_t>(token - tokens);
}

// Any other source's batch: as over a buffer, one reader for the whole
// batch, but every text kept, since the source's bytes do not stay.
template <class Reader, bool reads_fail = false>
TARNEL_ALWAYS_INLINE inline std::size_t
read_batch_keeping_texts(json_parser *parser, json_batch_token *tokens, std::size_t capacity,
                         std::size_t count, BatchTexts &batch_texts) {
    BatchTexts texts = batch_texts;
    Reader in(parser);
    IndentWidths indents;
    keep_indents(in, indents);
    Placed unused;
    while (count < capacity) {
        json_batch_token &token = tokens[count++];
        in.text_base = texts.kept_end;
        parser->text_length = no_text_written;
        json_token kind = read_token<false>(parser, in, unused);
        if constexpr (reads_fail) {
            kind = unless_read_failed(parser, kind);
        }
        note_batch_token(parser, token, kind, texts);
        if (kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR) {
            break;
        }
    }
    batch_texts = texts;
    return count;
}

TARNEL_NOINLINE std::size_t read_reader_batch(json_parser *parser, json_batch_token *tokens,
                                              std::size_t capacity, std::size_t count,
                                              BatchTexts &texts) {
    return read_batch_keeping_texts<HeldWindowReader, true>(parser, tokens, capacity, count, texts);
}

TARNEL_NOINLINE std::size_t read_stream_batch(json_parser *parser, json_batch_token *tokens,
                                              std::size_t capacity, std::size_t count,
                                              BatchTexts &texts) {
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    const StreamLock lock(parser->input.source.stream);
#endif
    return read_batch_keeping_texts<HeldStdioReader>(parser, tokens, capacity, count, texts);
}

TARNEL_NOINLINE std::size_t read_callbacks_batch(json_parser *parser, json_batch_token *tokens,
                                                 std::size_t capacity, std::size_t count,
                                                 BatchTexts &texts) {
    return read_batch_keeping_texts<CallbackReader>(parser, tokens, capacity, count, texts);
}

TARNEL_NOINLINE std::size_t read_input_batch(json_parser *parser, json_batch_token *tokens,
                                             std::size_t capacity, std::size_t count,
                                             BatchTexts &texts) {
    return read_batch_keeping_texts<InputReader>(parser, tokens, capacity, count, texts);
}

std::size_t read_other_batch(json_parser *parser, json_batch_token *tokens, std::size_t capacity,
                             std::size_t count, BatchTexts &texts) {
    if (has_reader_adapters(parser->input)) {
        return read_reader_batch(parser, tokens, capacity, count, texts);
    }
    if (has_callback_adapters(parser->input)) {
        return read_callbacks_batch(parser, tokens, capacity, count, texts);
    }
    if (has_stream_adapters(parser->input)) {
        return read_stream_batch(parser, tokens, capacity, count, texts);
    }
    return read_input_batch(parser, tokens, capacity, count, texts);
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
// library's own: a standard template would be exported from an unoptimised
// build).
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

// The last text written, where a token read in place wrote it: kept, or
// else in the buffer, from where it is written past the kept texts (it may
// have been passed over).
void settle_placed_text(json_parser *parser, BatchTexts &texts) {
    const json_batch_token &token = *texts.last_placed;
    const std::size_t length = token.length;
    texts.last_length = length + 1;
    if (&token == texts.final_kept) {
        texts.last_offset = texts.kept_end - (length + 1);
        texts.last_kept = &token;
        return;
    }
    char *const text = parser->text + texts.kept_end;
    std::memcpy(text, token.text, length);
    text[length] = '\0';
    texts.last_offset = texts.kept_end;
    texts.last_kept = nullptr;
}

// Leaves the last text written at the start of the token text, as json_next
// leaves it, the kept texts behind it, and points their tokens at them.
void settle_batch_texts(json_parser *parser, BatchTexts &texts, std::size_t length_before) {
    if (texts.last_placed != nullptr) {
        settle_placed_text(parser, texts);
    }
    if (texts.last_length == no_text_written) {
        parser->text_length = length_before;
        return;
    }
    char *const text = parser->text;
    const std::size_t last = texts.last_length;
    if (texts.last_offset != 0) {
        rotate_bytes(text, text + texts.last_offset, text + texts.last_offset + last);
    }
    parser->text_length = last;
    // The kept texts lie one after another up to kept_end; the last one
    // written, if kept, is now at the start and the others after it.
    std::size_t end = texts.kept_end;
    for (json_batch_token *token = texts.final_kept; token != nullptr;) {
        json_batch_token *const before = kept_before(*token);
        end -= token->length + 1;
        token->text = token == texts.last_kept ? text : text + last + end;
        token = before;
    }
}

} // namespace

// Through callbacks, each byte's call costs far more than a token's set-up,
// so those sources go token by token through json_next.
json_token skip_values(json_parser *parser, json_token first, bool one_value, json_token until) {
    if (has_buffer_adapters(parser->input)) {
        return skip_values_in_buffer(parser, first, one_value, until);
    }
    if (has_reader_adapters(parser->input)) {
        return skip_values_in_reader(parser, first, one_value, until);
    }
    if (has_stream_adapters(parser->input)) {
        return skip_values_in_stream(parser, first, one_value, until);
    }
    return skip_values_tokens(first, one_value, until, [parser] { return json_next(parser); });
}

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
        // A token taken ahead comes first; its text is the record's.
        const json_token kind = parser->pending;
        parser->pending = no_token;
        json_batch_token &token = tokens[count++];
        token = {kind, false, nullptr, 0};
        if (has_text(kind)) {
            token.name = kind == JSON_TOK_STRING && is_member_name(parser);
            token.length = length_before - 1;
            texts.last_length = length_before;
            texts.last_kept = &token;
            keep_text(texts, token, length_before);
        } else if (kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR) {
            return count;
        }
    }
    if (count < capacity) {
        count = has_buffer_adapters(parser->input)
                    ? read_buffer_batch(parser, tokens, capacity, count, texts)
                    : read_other_batch(parser, tokens, capacity, count, texts);
    }
    settle_batch_texts(parser, texts, length_before);
    return count;
}

} // extern "C"
