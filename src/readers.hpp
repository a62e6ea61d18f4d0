// The readers that the token driver and the lexers are written over, and
// the token text they write.
//
// Every reader has
//   get(), peek()              the next byte (0-255), or -1 at the end;
//   peek_again(c)              peek() where c is what it gave last and
//                              nothing was read since: the readers over a
//                              caller's functions call it again;
//   get_past_space(parser)     whitespace, its line feeds counted, and the
//                              byte after it, which it returns (or -1);
//   before_call_out()          makes the record's position current;
// and bulk operations that take at once a run that the byte loops would
// have taken byte by byte, with the same effect, and that may take nothing:
//   copy_string_run(text)      plain string bytes and well-formed UTF-8
//                              sequences, as far as the text has room;
//   copy_digit_run(text)       digits, likewise; returns what peek() would
//                              then, or not_looked where it takes nothing
//                              and leaves the look to the lexer;
//   take_keyword_tail(word)    the rest of a keyword whose first letter was
//                              read, if all of it is there; true if taken;
// and text_base, where in the parser's text a token's text begins: 0 for
// json_next, past the texts kept so far for a batch.
//
// The one invariant: input.position in the record is the index of the next
// byte whenever the library calls out (a memory function, a callback) and
// when json_next returns. The readers over bytes in memory keep their
// cursor in locals for the whole token and store it only then; the readers
// over a caller's functions move it at every byte, as the adapters do, and
// take nothing in bulk, so that the caller sees exactly the calls of the
// byte loops.
#ifndef TARNEL_READERS_HPP
#define TARNEL_READERS_HPP

#include "internal.hpp"
#include "platform.hpp"

#include <cstring>
#include <type_traits>

namespace tarnel {

// What a bulk operation returns that did not look at the next byte.
constexpr int not_looked = -2;

// The text of the token being read, written through a cursor in locals;
// text_length is stored by close(), when the token ends, and before the
// text grows.
class TokenText {
public:
    template <class Reader>
    TokenText(json_parser *parser, Reader &in) : parser_(parser), base_(in.text_base) {}
    TokenText(const TokenText &) = delete;
    TokenText &operator=(const TokenText &) = delete;

    TARNEL_ALWAYS_INLINE void close(json_token) {
        parser_->text_length = static_cast<std::size_t>(dst - begin_);
    }

    // Starts an empty text, allocating the first buffer; false after "out
    // of memory".
    template <class Reader>
    TARNEL_ALWAYS_INLINE bool start(Reader &in) {
        if (parser_->text == nullptr) {
            parser_->text_length = 0;
            in.before_call_out();
            if (text_allocate(parser_) != 0) {
                return false;
            }
        }
        begin_ = reinterpret_cast<unsigned char *>(parser_->text) + base_;
        dst = begin_;
        room_end = reinterpret_cast<unsigned char *>(parser_->text) + parser_->text_capacity;
        if (rarely(dst == room_end) && !grow(in)) { // a batch's kept texts fill it
            return false;
        }
        *dst = '\0';
        return true;
    }

    // Appends a byte, growing the buffer where it is full; false after "out
    // of memory".
    template <class Reader>
    TARNEL_ALWAYS_INLINE bool put(Reader &in, int byte) {
        if (rarely(dst == room_end) && !grow(in)) {
            return false;
        }
        *dst++ = static_cast<unsigned char>(byte);
        return true;
    }

    // Ends the text with its NUL; false after "out of memory".
    template <class Reader>
    TARNEL_ALWAYS_INLINE bool finish(Reader &in) {
        return put(in, '\0');
    }

    // Where the next byte goes, and the end of the room; the bulk
    // operations move dst and never pass room_end.
    unsigned char *dst = nullptr;
    unsigned char *room_end = nullptr;

private:
    template <class Reader>
    TARNEL_ALWAYS_INLINE bool grow(Reader &in) {
        const auto length = static_cast<std::size_t>(dst - begin_);
        parser_->text_length = length;
        in.before_call_out();
        if (text_grow(parser_) != 0) {
            return false;
        }
        begin_ = reinterpret_cast<unsigned char *>(parser_->text) + base_;
        dst = begin_ + length;
        room_end = reinterpret_cast<unsigned char *>(parser_->text) + parser_->text_capacity;
        return true;
    }

    json_parser *parser_;
    std::size_t base_;
    unsigned char *begin_ = nullptr;
};

// Whitespace and the byte after it, byte by byte.
template <class Reader>
TARNEL_ALWAYS_INLINE int get_past_space_bytewise(json_parser *parser, Reader &in) {
    for (;;) {
        const int c = in.get();
        if (!is_space(c)) {
            return c;
        }
        if (c == '\n') {
            ++parser->lineno;
        }
    }
}

// The readers that take every byte one at a time: the bulk operations take
// nothing, and the record's position is always current.
class ByteReader {
public:
    using VerbatimText = TokenText;
    static constexpr bool spans_strings = false;

    std::size_t text_base = 0;

    void before_call_out() {}
    void copy_string_run(TokenText &) {}
    int copy_digit_run(TokenText &) { return not_looked; }
    template <std::size_t length>
    bool take_keyword_tail(const char (&)[length]) {
        return false;
    }
};

// Any source, through the record's own get and peek: exactly the calls that
// the algorithms make, so a caller's functions see every one of them.
class InputReader : public ByteReader {
public:
    explicit InputReader(json_parser *parser) : input_(&parser->input) {}
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    int get() { return normalize_byte(input_->get(input_)); }
    int peek() { return normalize_byte(input_->peek(input_)); }
    int peek_again(int) { return peek(); }
    int get_past_space(json_parser *parser) { return get_past_space_bytewise(parser, *this); }

private:
    json_input *input_;
};

// A callback source whose adapters are the library's own: the caller's
// functions are called directly, exactly as the adapters would call them,
// and position moves in the record at once, as the adapter moves it.
class CallbackReader : public ByteReader {
public:
    explicit CallbackReader(json_parser *parser)
        : input_(&parser->input), user_(parser->input.source.user),
          user_get_(parser->input.source.user_get), user_peek_(parser->input.source.user_peek) {}
    CallbackReader(const CallbackReader &) = delete;
    CallbackReader &operator=(const CallbackReader &) = delete;

    int get() {
        const int c = user_get_(user_);
        if (c == end_of_input) {
            return c;
        }
        ++input_->position;
        return c & 0xFF;
    }
    int peek() { return normalize_byte(user_peek_(user_)); }
    int peek_again(int) { return peek(); }

    // The same calls of get as a loop over get(), and the same position and
    // line after each; the loop keeps what it uses in registers.
    int get_past_space(json_parser *parser) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        json_input *const input = input_;
        std::size_t position = input->position;
        for (;;) {
            const int c = get_byte(user);
            if (c == end_of_input) {
                return c;
            }
            input->position = ++position;
            const int byte = c & 0xFF;
            if (byte == ' ') {
                continue; // most whitespace is spaces: one comparison for them
            }
            if (byte == '\n') {
                ++parser->lineno;
            } else if (byte != '\t' && byte != '\r') {
                return byte;
            }
        }
    }

private:
    json_input *input_;
    void *user_;
    json_user_get_fn user_get_;
    json_user_peek_fn user_peek_;
};

// A stdio stream read byte by byte, locked once for the whole call and read
// without the per-byte lock: where the stream's buffer is not visible. A
// peeked byte is held here rather than pushed back at once and taken again:
// the stream sees the same reads, and the byte is pushed back when the call
// ends, so that it is the one byte pushed back between calls, as after the
// stream adapter's peek.
class StreamReader : public ByteReader {
public:
    explicit StreamReader(json_parser *parser)
        : input_(&parser->input), stream_(parser->input.source.stream) {
        flockfile(stream_);
    }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;
    ~StreamReader() {
        if (held_ != nothing_held) {
            ungetc(held_, stream_);
        }
        funlockfile(stream_);
    }

    int get() {
        int c = held_;
        if (c != nothing_held) {
            held_ = nothing_held;
        } else {
            c = getc_unlocked(stream_);
            if (c == EOF) {
                return c;
            }
        }
        ++input_->position;
        return c;
    }
    // The end of the stream is not held: the next read asks the stream again.
    int peek() {
        if (held_ == nothing_held) {
            const int c = getc_unlocked(stream_);
            if (c == EOF) {
                return c;
            }
            held_ = c;
        }
        return held_;
    }
    int peek_again(int) { return peek(); }
    int get_past_space(json_parser *parser) { return get_past_space_bytewise(parser, *this); }

private:
    static constexpr int nothing_held = -2;

    json_input *input_;
    FILE *stream_;
    int held_ = nothing_held;
};

// The bytes of a buffer or string source: all of them are in view from the
// start, and there is nothing to refill.
class MemoryBytes {
public:
    // Every byte read stays in view: a token's bytes lie whole behind the
    // cursor.
    static constexpr bool whole_in_view = true;

    explicit MemoryBytes(json_parser *parser) : input_(&parser->input) {}

    const unsigned char *begin() const { return input_->source.buffer + input_->position; }
    const unsigned char *end() const { return input_->source.buffer + input_->source.length; }
    // The buffer's address is read again from the record rather than held
    // in a register for the whole token.
    TARNEL_ALWAYS_INLINE void consumed_up_to(const unsigned char *p) {
        input_->position = static_cast<std::size_t>(p - input_->source.buffer);
    }
    // Never more bytes: the caller leaves p and end as they are.
    bool refill(const unsigned char *&, const unsigned char *&) { return false; }

private:
    json_input *input_;
};

#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
// The filled part of a stdio stream's buffer, locked once for the whole
// call. Where it ends, the stream itself reads on: the byte it hands out is
// pushed back at once, which takes nothing but a step back in its buffer,
// and the buffer it filled is the next view.
class StdioBytes {
public:
    // A refill may have left the first bytes of a token behind.
    static constexpr bool whole_in_view = false;

    explicit StdioBytes(json_parser *parser)
        : input_(&parser->input), stream_(parser->input.source.stream) {
        flockfile(stream_);
        mark_ = stdio_buffered(stream_);
    }
    StdioBytes(const StdioBytes &) = delete;
    StdioBytes &operator=(const StdioBytes &) = delete;
    ~StdioBytes() { funlockfile(stream_); }

    const unsigned char *begin() const { return mark_; }
    const unsigned char *end() const { return stdio_buffered_end(stream_); }
    TARNEL_ALWAYS_INLINE void consumed_up_to(const unsigned char *p) {
        input_->position += static_cast<std::size_t>(p - mark_);
        stdio_take_buffered(stream_, p);
        mark_ = p;
    }
    TARNEL_ALWAYS_INLINE bool refill(const unsigned char *&p, const unsigned char *&end) {
        const View view = read_on(input_, stream_, mark_, p);
        mark_ = view.begin;
        p = view.begin;
        end = view.end;
        return p != end;
    }

private:
    struct View {
        const unsigned char *begin;
        const unsigned char *end;
    };

    // Out of line, and given what it needs by value, so that the reader's
    // cursor stays in registers. Where the stream ends, the view is empty
    // at the stream's cursor, wherever the failed read left it.
    static TARNEL_NOINLINE View read_on(json_input *input, FILE *stream, const unsigned char *mark,
                                        const unsigned char *p) {
        input->position += static_cast<std::size_t>(p - mark);
        stdio_take_buffered(stream, p);
        const int c = getc_unlocked(stream);
        if (c == EOF) {
            const unsigned char *const at = stdio_buffered(stream);
            return {at, at};
        }
        ungetc(c, stream);
        return {stdio_buffered(stream), stdio_buffered_end(stream)};
    }

    json_input *input_;
    FILE *stream_;
    const unsigned char *mark_; // the stream's own cursor, up to which position counts
};
#endif

// The text of a token that is written as it is read (a number), where the
// token lies whole in view: the bytes appended are the span from the
// token's first byte up to the last one appended, copied to the text once,
// when the token ends. The room is counted against the span, so that the
// text grows, or fails to grow, at the byte where appending it one by one
// would, with the cursor there.
template <class Reader>
class SpanText {
public:
    SpanText(json_parser *parser, Reader &in)
        : parser_(parser), view_end_(in.view_end()), base_(in.text_base) {}
    SpanText(const SpanText &) = delete;
    SpanText &operator=(const SpanText &) = delete;
    // After a token that failed, the bytes appended so far are the text.
    TARNEL_ALWAYS_INLINE void close(json_token kind) {
        if (kind == JSON_TOK_ERROR && span_ != nullptr) {
            copy_out(static_cast<std::size_t>(span_end - span_));
        }
    }

    // Starts at the byte just read, allocating the first buffer; false
    // after "out of memory".
    TARNEL_ALWAYS_INLINE bool start(Reader &in) {
        if (parser_->text == nullptr) {
            parser_->text_length = 0;
            in.before_call_out();
            if (text_allocate(parser_) != 0) {
                return false;
            }
        }
        if (rarely(base_ == parser_->text_capacity)) { // a batch's kept texts fill it
            in.before_call_out();
            if (text_grow(parser_) != 0) {
                return false;
            }
        }
        // The byte just read is always appended (the text has room for it),
        // so the text's first byte is always written.
        span_ = in.cursor() - 1;
        span_end = span_;
        limit = span_ + (parser_->text_capacity - base_);
        return true;
    }

    // Appends the byte just read.
    TARNEL_ALWAYS_INLINE bool put(Reader &in, int) {
        const unsigned char *const next = in.cursor();
        if (rarely(next > limit) && !grow(in)) {
            return false;
        }
        span_end = next;
        return true;
    }

    TARNEL_ALWAYS_INLINE bool finish(Reader &in) {
        if (rarely(span_end >= limit) && !grow(in)) {
            return false;
        }
        const auto length = static_cast<std::size_t>(span_end - span_);
        copy_out(length);
        parser_->text[base_ + length] = '\0';
        parser_->text_length = length + 1;
        return true;
    }

    // The end of the bytes appended, and the end of the room: the bulk
    // operations move span_end and never pass limit.
    const unsigned char *span_end = nullptr;
    const unsigned char *limit = nullptr;

private:
    // Most numbers are short: a fixed copy of 16 or 32 bytes, where the view
    // and the text have them, takes them whole.
    TARNEL_ALWAYS_INLINE void copy_out(std::size_t length) {
        constexpr std::size_t short_copy = 16;
        constexpr std::size_t long_copy = 32;
        static_assert(JSON_TEXT_INITIAL >= long_copy, "the text holds a fixed copy");
        const auto in_view = static_cast<std::size_t>(view_end_ - span_);
        const std::size_t room = parser_->text_capacity - base_;
        char *const text = parser_->text + base_;
        if (length < short_copy && in_view >= short_copy && room >= short_copy) {
            std::memcpy(text, span_, short_copy);
        } else if (length < long_copy && in_view >= long_copy && room >= long_copy) {
            std::memcpy(text, span_, short_copy); // as two halves: nothing passes the stack
            std::memcpy(text + short_copy, span_ + short_copy, short_copy);
        } else {
            std::memcpy(text, span_, length);
        }
        parser_->text_length = length;
    }

    // The text is full: what it holds is written, and it grows with the
    // cursor where it stands, just past the byte that did not fit.
    TARNEL_ALWAYS_INLINE bool grow(Reader &in) {
        in.before_call_out();
        if (span_text_grow(parser_, base_, span_) != 0) {
            return false;
        }
        limit = span_ + (parser_->text_capacity - base_);
        return true;
    }

    json_parser *parser_;
    const unsigned char *view_end_;
    std::size_t base_;
    const unsigned char *span_ = nullptr;
};

// Bytes in memory, a view at a time: the cursor and the end of the view in
// locals for the whole token, stored back before a call out of the library
// and when the reader goes away.
template <class Bytes>
class ViewReader {
public:
    explicit ViewReader(json_parser *parser) : bytes_(parser) {
        p_ = bytes_.begin();
        end_ = bytes_.end();
    }
    ViewReader(const ViewReader &) = delete;
    ViewReader &operator=(const ViewReader &) = delete;
    ~ViewReader() { bytes_.consumed_up_to(p_); }

    // The text of a token written as it is read.
    using VerbatimText =
        typename std::conditional<Bytes::whole_in_view, SpanText<ViewReader>, TokenText>::type;

    const unsigned char *cursor() const { return p_; }
    const unsigned char *view_end() const { return end_; }
    // Just past the byte that the last get_past_space returned: a value's
    // first byte, or past a string's opening quote.
    const unsigned char *value_start() const { return value_start_; }

    std::size_t text_base = 0;

    TARNEL_ALWAYS_INLINE int get() {
        if (rarely(p_ == end_) && !bytes_.refill(p_, end_)) {
            return end_of_input;
        }
        return *p_++;
    }
    TARNEL_ALWAYS_INLINE int peek() {
        if (rarely(p_ == end_) && !bytes_.refill(p_, end_)) {
            return end_of_input;
        }
        return *p_;
    }
    TARNEL_ALWAYS_INLINE void before_call_out() { bytes_.consumed_up_to(p_); }
    int peek_again(int c) const { return c; }

    static constexpr bool spans_strings = false;

    // A string after its opening quote that is plain text up to its closing
    // quote, all in view: passed over, true. The text is left unwritten,
    // but its room is made as writing it would, so that the text fails to
    // grow just where it would; false with the cursor in place otherwise,
    // and failed where the text cannot grow (then "out of memory" is
    // recorded).
    TARNEL_ALWAYS_INLINE bool pass_plain_string(json_parser *parser, bool &failed) {
        const unsigned char *const quote = scan::skip_plain(p_, end_);
        if (quote == end_ || *quote != '"') {
            return false;
        }
        const auto needed = static_cast<std::size_t>(quote - p_) + 1 + text_base;
        if (rarely(parser->text == nullptr || parser->text_capacity < needed)) {
            bytes_.consumed_up_to(p_);
            if (!make_room(parser, needed)) {
                failed = true;
                return false;
            }
        }
        p_ = quote + 1;
        return true;
    }

    // Where the value starts is kept for a batch; json_next never reads it.
    TARNEL_ALWAYS_INLINE int get_past_space(json_parser *parser) {
        const int c = get_past_space_in_view(parser);
        value_start_ = p_;
        return c;
    }

    // Most tokens follow another at once, or one space, so a comparison or
    // two settle the common cases; a run is taken in blocks.
    TARNEL_ALWAYS_INLINE int get_past_space_in_view(json_parser *parser) {
        for (;;) {
            if (p_ != end_) {
                int c = *p_;
                if (c > ' ') {
                    ++p_;
                    return c;
                }
                if (c == ' ' && end_ - p_ >= 2 && p_[1] > ' ') {
                    c = p_[1];
                    p_ += 2;
                    return c;
                }
                if (!is_space(c)) {
                    ++p_;
                    return c;
                }
                std::size_t lines = 0;
                p_ = scan::skip_spaces(p_, end_, lines);
                parser->lineno += lines;
                if (p_ != end_) {
                    return *p_++;
                }
            }
            if (!bytes_.refill(p_, end_)) {
                return end_of_input;
            }
        }
    }

    TARNEL_ALWAYS_INLINE void copy_string_run(TokenText &text) {
        scan::copy_string_stretch(p_, end_, text.dst, text.room_end);
    }

    // Most runs of digits are short: where the view and the room have a
    // block, one look at it finds the run's end, and one fixed copy takes
    // the run whole.
    TARNEL_ALWAYS_INLINE int copy_digit_run(TokenText &text) {
        const auto block = static_cast<std::size_t>(scan::block);
        if (static_cast<std::size_t>(end_ - p_) >= block &&
            static_cast<std::size_t>(text.room_end - text.dst) >= block) {
            const unsigned digits = scan::digit_bits(p_);
            std::memcpy(text.dst, p_, block);
            const unsigned count = scan::trailing_zeros(~digits); // at most 16
            p_ += count;
            text.dst += count;
            if (count < block) {
                return *p_;
            }
        }
        scan::copy_digits(p_, end_, text.dst, text.room_end);
        return peek();
    }

    // The same over a span: the digits are passed, as far as the room goes.
    TARNEL_ALWAYS_INLINE int copy_digit_run(SpanText<ViewReader> &text) {
        if (end_ - p_ >= scan::block) {
            const unsigned count = scan::trailing_zeros(~scan::digit_bits(p_)); // at most 16
            const unsigned char *const run_end = p_ + count;
            if (count < static_cast<unsigned>(scan::block) && run_end <= text.limit) {
                p_ = run_end;
                text.span_end = p_;
                return *p_;
            }
        }
        p_ = scan::skip_digits(p_, text.limit < end_ ? text.limit : end_);
        text.span_end = p_;
        return peek();
    }

    // word is the whole keyword. Its last four bytes are compared at once,
    // a comparison of fixed size that needs no call, where the first letter
    // is still in view.
    template <std::size_t size>
    TARNEL_ALWAYS_INLINE bool take_keyword_tail(const char (&word)[size]) {
        constexpr std::size_t length = size - 1;
        constexpr std::size_t tail = length - 1;
        constexpr std::size_t compared = 4;
        static_assert(length == 4 || length == 5, "true, false and null");
        if (static_cast<std::size_t>(end_ - p_) < tail) {
            return false;
        }
        if (Bytes::whole_in_view) {
            if (std::memcmp(p_ + tail - compared, word + length - compared, compared) != 0) {
                return false;
            }
        } else if (std::memcmp(p_, word + 1, tail) != 0) {
            return false;
        }
        p_ += tail;
        return true;
    }

private:
    // A failure leaves an empty text.
    static TARNEL_NOINLINE bool make_room(json_parser *parser, std::size_t needed) {
        if (parser->text == nullptr && text_allocate(parser) != 0) {
            parser->text_length = 0;
            return false;
        }
        while (parser->text_capacity < needed) {
            if (text_grow(parser) != 0) {
                parser->text_length = 0;
                return false;
            }
        }
        return true;
    }

    const unsigned char *p_;
    const unsigned char *end_;
    const unsigned char *value_start_ = nullptr;
    Bytes bytes_;
};

using BufferReader = ViewReader<MemoryBytes>;

// The buffer's reader for a batch: a plain string is passed over in place,
// since the batch points at it in the buffer.
class BatchBufferReader : public BufferReader {
public:
    explicit BatchBufferReader(json_parser *parser) : BufferReader(parser) {}
    static constexpr bool spans_strings = true;
};
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
using StdioReader = ViewReader<StdioBytes>;
#else
using StdioReader = StreamReader;
#endif

} // namespace tarnel

#endif // TARNEL_READERS_HPP
