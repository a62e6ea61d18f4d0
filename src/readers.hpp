// The readers that the token driver and the lexers are written over, one for
// each kind of source, and the token text they write.
//
// Every reader has
//   get(), peek()            the next byte (0-255), or -1 at the end;
//   peek_again(c)            peek() where c is what it gave last and nothing
//                            was read since: the readers over a caller's
//                            functions call it again, the others give c;
//   get_past_space(parser)   whitespace, its line feeds counted, and the
//                            byte after it, which it returns (or -1);
//   before_call_out()        makes the record's position and line current;
//   call_out(fn)             runs fn(reader) out of line: fn gets a reader
//                            whose state is the record's;
// and bulk operations that take at once what the byte loops would have
// taken byte by byte, with the same effect, and that may take nothing:
//   copy_string_run(text, name)
//                            plain string bytes, as far as the text has
//                            room; name says the string is a member name;
//   copy_sequence_run(text)  after a high byte was read: it and the
//                            well-formed UTF-8 sequences and plain bytes
//                            after it, as far as the text holds them whole;
//                            true if it took any;
//   copy_digit_run(text)     digits, as far as the view goes (a number's
//                            text over a view is a span of it, whose room
//                            is its own); returns what peek() would give
//                            then, or not_looked;
//   take_keyword_tail(word)  the rest of a keyword whose first letter was
//                            read, if all of it is in view; true if taken.
//
// The one invariant: input.position and lineno in the record are current
// whenever the library calls out (a memory function, a callback, a read
// function) and when json_next returns. The readers over bytes in memory
// keep their cursor in locals for the whole token and store it only then
// (line feeds are counted in the record as a run of whitespace passes
// them); the readers over a caller's functions move both at every byte, as
// the adapters do, and take nothing in bulk, so that the caller sees exactly
// the calls of the byte loops.
#ifndef TARNEL_READERS_HPP
#define TARNEL_READERS_HPP

#include "internal.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace tarnel {

// What copy_digit_run returns where it did not look at the next byte.
constexpr int not_looked = -2;

// What the callback reader's string loop returns where a UTF-8 sequence is
// not well formed.
constexpr int malformed_sequence = -3;

inline unsigned char *text_bytes(json_parser *parser) {
    return reinterpret_cast<unsigned char *>(parser->text);
}

// The text of the token being read, written through a cursor in locals.
// text_length is stored by close(), when the token ends, and before the
// text grows or a call out appends to it (store(), then load()).
class TokenText {
public:
    explicit TokenText(json_parser *parser) : parser_(parser) {}
    TokenText(const TokenText &) = delete;
    TokenText &operator=(const TokenText &) = delete;

    // Starts an empty text at base (0, or past the texts a batch keeps),
    // allocating the first buffer (there is none while the capacity is 0);
    // false after "out of memory".
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline bool start(Reader &in, std::size_t base) {
        if (base == parser_->text_capacity) {
            in.before_call_out();
            if (text_reset(parser_, base) != 0) {
                return false;
            }
        }
        unsigned char *const begin = text_bytes(parser_);
        dst = begin + base;
        room_end = begin + parser_->text_capacity;
        return true;
    }

    // Before an error is recorded: the room was tested at every byte.
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline bool before_error(Reader &) {
        return true;
    }

    // Ends a text that failed: one that took no byte is empty, with its NUL.
    TARNEL_ALWAYS_INLINE inline void close_failed(std::size_t base) {
        unsigned char *const begin = text_bytes(parser_) + base;
        if (dst == begin) {
            *dst = '\0';
        }
        close();
    }

    // Appends a byte, growing the buffer where it is full; false after "out
    // of memory".
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline bool put(Reader &in, int byte) {
        if (dst == room_end && !grow(in)) {
            return false;
        }
        *dst++ = static_cast<unsigned char>(byte);
        return true;
    }

    // Appends the first byte, for which start left room.
    TARNEL_ALWAYS_INLINE inline void put_first(int byte) {
        *dst++ = static_cast<unsigned char>(byte);
    }

    // Ends the text with its NUL; false after "out of memory".
    template <bool pass_text, class Reader>
    TARNEL_ALWAYS_INLINE inline bool finish(Reader &in) {
        return put(in, '\0');
    }

    // The lexer's reads, as the reader gives them.
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline int get(Reader &in) {
        return in.get();
    }
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline int peek(Reader &in) {
        return in.peek();
    }

    TARNEL_ALWAYS_INLINE inline void close() {
        parser_->text_length = static_cast<std::size_t>(dst - text_bytes(parser_));
    }
    TARNEL_ALWAYS_INLINE void store() { close(); }
    TARNEL_ALWAYS_INLINE void load() {
        unsigned char *const begin = text_bytes(parser_);
        dst = begin + parser_->text_length;
        room_end = begin + parser_->text_capacity;
    }

    // Where the next byte goes, and the end of the room: the bulk
    // operations move dst and never pass room_end.
    unsigned char *dst = nullptr;
    unsigned char *room_end = nullptr;

private:
    template <class Reader>
    TARNEL_ALWAYS_INLINE inline bool grow(Reader &in) {
        store();
        in.before_call_out();
        if (text_grow(parser_) != 0) {
            return false;
        }
        load();
        return true;
    }

    // The text's address is read from the record where it is needed: it
    // moves only when the text grows.
    json_parser *parser_;
};

// Whitespace and the byte after it, byte by byte.
template <class Reader>
TARNEL_ALWAYS_INLINE inline int get_past_space_bytewise(json_parser *parser, Reader &in) {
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
// nothing, and the record is always current.
template <class Self>
class ByteReader {
public:
    static constexpr bool takes_runs = false;
    static constexpr bool whole_in_view = false;
    static constexpr bool keeps_indents = false;
    std::size_t text_base = 0; // where a token's text starts

    void before_call_out() {}
    template <class Fn>
    auto call_out(Fn fn) {
        return fn(static_cast<Self &>(*this));
    }
    template <std::size_t most, class Fn>
    auto in_view(json_parser *, Fn fn) {
        return fn(static_cast<Self &>(*this));
    }
    int peek_again(int) { return static_cast<Self &>(*this).peek(); }
    int get_past_space(json_parser *parser) {
        return get_past_space_bytewise(parser, static_cast<Self &>(*this));
    }
    void copy_string_run(TokenText &, bool) {}
    bool copy_sequence_run(TokenText &) { return false; }
    int copy_digit_run(TokenText &) { return not_looked; }
    template <std::size_t size>
    bool take_keyword_tail(const char (&)[size]) {
        return false;
    }
};

// Any source, through the record's own get and peek: exactly the calls that
// the algorithms make, so a caller's functions see every one of them.
class InputReader : public ByteReader<InputReader> {
public:
    explicit InputReader(json_parser *parser) : input_(&parser->input) {}
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    int get() { return normalize_byte(input_->get(input_)); }
    int peek() { return normalize_byte(input_->peek(input_)); }

    // Runs fn, a slow path that gets at most `most` bytes of the parser
    // whose record this reads and calls nothing out, over them in place
    // where the source is one of the library's own over bytes in view and
    // all of them are; else over this reader.
    template <std::size_t most, class Fn>
    auto in_view(json_parser *parser, Fn fn);

private:
    json_input *input_;
};

// A callback source whose adapters are the library's own: the caller's
// functions are called directly, exactly as the adapters would call them,
// and position moves in the record at once, as the adapter moves it.
class CallbackReader : public ByteReader<CallbackReader> {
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

    // The loops below keep the caller's functions and the text's end in
    // registers. Position moves in the record with every byte taken, as the
    // adapter moves it, and the line with every line feed, so that the
    // caller's functions see the record as the loops over get() would show
    // it. A space, or a byte whose low 8 bits are a plain byte, is not -1:
    // those are tested first. The whitespace and digit loops count the
    // position in a register and store it after each byte: an increment in
    // the record loads it back after every call, which ties each call to the
    // store before it (held so in the string loop, it measured slower).

    // Consumes whitespace and the byte after it, which it returns (or -1),
    // with the same calls of get as a loop over get().
    int get_past_space(json_parser *parser) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        std::size_t &position = parser->input.position;
        std::size_t at = position;
        for (;;) {
            int c = get_byte(user);
            while (c == ' ') { // most whitespace is spaces, mostly given as they are
                position = ++at;
                c = get_byte(user);
            }
            if (c == end_of_input) {
                return c;
            }
            position = ++at;
            const int byte = c & 0xFF;
            if (byte == '\n') {
                ++parser->lineno;
            } else if (byte != '\t' && byte != '\r' && byte != ' ') {
                return byte;
            }
        }
    }

    // Gets a string's bytes and appends plain bytes and well-formed UTF-8
    // sequences while the text has room for them (for a sequence, room for
    // the longest), and returns the first byte it did not append, consumed,
    // as get() gives it; or malformed_sequence where a sequence, read whole
    // as the string lexer reads it, is not well formed. A lead byte with too
    // little room after it is returned for the string lexer to read on.
    int get_past_text(TokenText &text) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        const bool *const plain = scan::plain_bytes.is;
        unsigned char *dst = text.dst;
        unsigned char *const room_end = text.room_end;
        std::size_t &position = input_->position;
        for (;;) {
            int next = get_byte(user);
            while (plain[next & 0xFF]) {
                ++position;
                if (dst == room_end) {
                    text.dst = dst;
                    return next & 0xFF;
                }
                *dst++ = static_cast<unsigned char>(next);
                next = get_byte(user);
            }
            text.dst = dst;
            if (next == end_of_input) {
                return end_of_input;
            }
            ++position;
            const int c = next & 0xFF;
            const scan::StringByteKind kind = scan::string_byte_kinds.of[c];
            if (kind == scan::other_kind || room_end - dst < 4) {
                return c; // no sequence here, or no room for one
            }
            *dst = static_cast<unsigned char>(c);
            int taken;
            switch (kind) {
            case scan::lead_of_3:
                taken = get_sequence(get_byte, user, dst, 3, false);
                break;
            case scan::lead_of_2:
                taken = get_sequence(get_byte, user, dst, 2, false);
                break;
            case scan::lead_of_4:
                taken = get_sequence(get_byte, user, dst, 4, false);
                break;
            default:
                taken = get_sequence(get_byte, user, dst,
                                     utf8_sequence_length(static_cast<unsigned>(c)), true);
                break;
            }
            if (taken == 0) {
                return malformed_sequence;
            }
            dst += taken;
        }
    }

    // Gets the letters of rest while each byte is the letter expected;
    // returns the end of rest where all were, else the letter where another
    // byte came, with that byte, as get() gives it, in c.
    const char *get_letters(const char *rest, int &c) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        for (; *rest != '\0'; ++rest) {
            const int next = get_byte(user);
            if (next == end_of_input) {
                c = end_of_input;
                return rest;
            }
            ++input_->position;
            if ((next & 0xFF) != static_cast<unsigned char>(*rest)) {
                c = next & 0xFF;
                return rest;
            }
        }
        return rest;
    }

    // c, a digit just peeked, and every digit after it: gets each, appends
    // it and peeks at the next, while the text has room; false where the
    // room ran out first, with c the digit to append next, else true with c
    // the byte peeked after the digits.
    bool take_digits(TokenText &text, int &c) {
        const json_user_get_fn get_byte = user_get_;
        const json_user_peek_fn peek_byte = user_peek_;
        void *const user = user_;
        unsigned char *dst = text.dst;
        unsigned char *const room_end = text.room_end;
        std::size_t &position = input_->position;
        std::size_t at = position;
        while (dst != room_end) {
            *dst++ = static_cast<unsigned char>(c);
            if (get_byte(user) != end_of_input) {
                position = ++at;
            }
            const int next = normalize_byte(peek_byte(user));
            if (!is_digit(next)) {
                text.dst = dst;
                c = next;
                return true;
            }
            c = next;
        }
        text.dst = dst;
        return false;
    }

private:
    // The rest of a UTF-8 sequence of length bytes whose lead byte is at
    // dst, narrow where its second byte has a narrower range than any
    // continuation byte: gets them all, as the string lexer does, each tested
    // as it comes and the rest got after one that does not fit; returns
    // length, with the sequence at dst, where it is well formed, else 0.
    int get_sequence(json_user_get_fn get_byte, void *user, unsigned char *dst, int length,
                     bool narrow) {
        dst[1] = get_staged(get_byte, user);
        bool fits = narrow ? second_byte_fits(dst[0], dst[1]) : is_continuation(dst[1]);
        for (int i = 2; i < length; ++i) {
            if (!fits) {
                get_staged(get_byte, user);
                continue;
            }
            dst[i] = get_staged(get_byte, user);
            fits = is_continuation(dst[i]);
        }
        return fits ? length : 0;
    }

    // A byte of a sequence, as the string lexer stages it: the end of input
    // stages 0xFF.
    unsigned char get_staged(json_user_get_fn get_byte, void *user) {
        const int next = get_byte(user);
        if (next != end_of_input) {
            ++input_->position;
        }
        return static_cast<unsigned char>(next);
    }

    json_input *input_;
    void *user_;
    json_user_get_fn user_get_;
    json_user_peek_fn user_peek_;
};

// A stdio stream read byte by byte, held (StreamLock) once for the whole
// call and read without the per-byte lock: where the stream's buffer is not
// visible. A peeked byte is held here rather than pushed back at once and
// taken again: the stream sees the same reads, and the byte is pushed back
// when the call ends, so that it is the one byte pushed back between calls,
// as after the stream adapter's peek.
class StreamReader : public ByteReader<StreamReader> {
public:
    explicit StreamReader(json_parser *parser)
        : input_(&parser->input), stream_(parser->input.source.stream), lock_(stream_) {}
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;
    ~StreamReader() {
        if (held_ != nothing_held) {
            ungetc(held_, stream_); // before lock_ lets the stream go
        }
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

private:
    static constexpr int nothing_held = -2;

    json_input *input_;
    FILE *stream_;
    const StreamLock lock_;
    int held_ = nothing_held;
};

// The bytes of a buffer or string source: all of them are in view from the
// start, and there is nothing to refill.
class MemoryBytes {
public:
    // Every byte read stays in view: a token's bytes lie whole behind the
    // cursor.
    static constexpr bool whole_in_view = true;

    // The buffer's address is read from the record where it is needed, not
    // held: one value fewer to keep in a register for the whole token.
    TARNEL_ALWAYS_INLINE explicit MemoryBytes(json_parser *parser) : parser_(parser) {}

    TARNEL_ALWAYS_INLINE const unsigned char *begin() const {
        return parser_->input.source.buffer + parser_->input.position;
    }
    TARNEL_ALWAYS_INLINE const unsigned char *end() const {
        return parser_->input.source.buffer + parser_->input.source.length;
    }
    TARNEL_ALWAYS_INLINE void consumed_up_to(const unsigned char *p) {
        parser_->input.position = static_cast<std::size_t>(p - parser_->input.source.buffer);
    }

private:
    json_parser *parser_;
};

// The filled part of a block reader's window. Where it ends, the reader's
// read function fills it again. Nothing is held but the parser: the window's
// next byte in the record is where the view began until it is consumed, so
// that no more values stay live in registers for the whole token.
class WindowBytes {
public:
    static constexpr bool whole_in_view = false;

    TARNEL_ALWAYS_INLINE explicit WindowBytes(json_parser *parser) : parser_(parser) {}

    TARNEL_ALWAYS_INLINE const unsigned char *begin() const {
        return reader()->window + reader()->next;
    }
    TARNEL_ALWAYS_INLINE const unsigned char *end() const {
        return reader()->window + reader()->end;
    }
    TARNEL_ALWAYS_INLINE void consumed_up_to(const unsigned char *p) {
        json_reader *const window = reader();
        const auto taken = static_cast<std::size_t>(p - (window->window + window->next));
        parser_->input.position += taken;
        window->next += taken;
    }
    // Entered with every byte of the view consumed.
    TARNEL_ALWAYS_INLINE bool refill(const unsigned char *&p, const unsigned char *&end) {
        json_reader *const window = reader();
        const bool filled = refill_window(&parser_->input, window);
        p = window->window + window->next;
        end = window->window + window->end;
        return filled;
    }

private:
    json_reader *reader() const { return static_cast<json_reader *>(parser_->input.source.user); }

    json_parser *parser_;
};

#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
// The filled part of a stdio stream's buffer, read while the caller holds
// the stream (StreamLock) for the whole call. Where it ends, the stream
// itself reads on: the byte it hands out is pushed back at once, which takes
// nothing but a step back in its buffer, and the buffer it filled is the
// next view. Nothing is held but the parser: the stream's own cursor is
// where the view began until it is consumed.
class StdioBytes {
public:
    // A refill may have left the first bytes of a token behind.
    static constexpr bool whole_in_view = false;

    TARNEL_ALWAYS_INLINE explicit StdioBytes(json_parser *parser) : parser_(parser) {}

    TARNEL_ALWAYS_INLINE const unsigned char *begin() const { return stdio_buffered(stream()); }
    TARNEL_ALWAYS_INLINE const unsigned char *end() const { return stdio_buffered_end(stream()); }
    TARNEL_ALWAYS_INLINE void consumed_up_to(const unsigned char *p) {
        FILE *const file = stream();
        parser_->input.position += static_cast<std::size_t>(p - stdio_buffered(file));
        stdio_take_buffered(file, p);
    }
    // Entered with every byte of the view consumed.
    TARNEL_ALWAYS_INLINE bool refill(const unsigned char *&p, const unsigned char *&end) {
        FILE *const file = stream();
        read_on(file);
        p = stdio_buffered(file);
        end = stdio_buffered_end(file);
        return p != end;
    }

private:
    FILE *stream() const { return parser_->input.source.stream; }

    // Out of line, so that the reader's cursor stays in registers. Where the
    // stream ends, the view is empty at the stream's cursor.
    static TARNEL_NOINLINE TARNEL_COLD void read_on(FILE *stream) {
        const int c = getc_unlocked(stream);
        if (c != EOF) {
            ungetc(c, stream);
        }
    }

    json_parser *parser_;
};
#endif

// The text of a number over bytes in view: the bytes appended are the span
// from the token's first byte up to the last one appended, copied to the
// text once, when the token ends.
//
// The text must grow, or fail to grow, at the byte where appending the
// bytes one by one would, with the cursor there. Over bytes that all stay in
// view, the room is tested once, when the number ends or an error is met
// (before_error): where the span does not fit, the text grows then as it
// would have grown byte by byte, each time with the cursor just past the
// byte that did not fit (nothing else the lexer does before it is seen
// outside). Over a view that a refill replaces, the span is written to the
// text where the view or the room ends (at stop), whichever comes first,
// and the rest is appended byte by byte (appending).
template <class Reader>
class SpanText {
public:
    explicit SpanText(json_parser *parser) : parser_(parser) {}
    SpanText(const SpanText &) = delete;
    SpanText &operator=(const SpanText &) = delete;

    // Starts at the byte just read (the lexer appends it next), allocating
    // the first buffer; false after "out of memory".
    TARNEL_ALWAYS_INLINE inline bool start(Reader &in, std::size_t base) {
        if (base == parser_->text_capacity) {
            in.before_call_out();
            if (text_reset(parser_, base) != 0) {
                return false;
            }
        }
        base_ = base;
        span_ = in.cursor() - 1;
        span_end = span_;
        if constexpr (!Reader::whole_in_view) {
            const unsigned char *const room_end = span_ + room();
            stop = room_end < in.view_end() ? room_end : in.view_end();
        }
        return true;
    }

    // The lexer's reads: where the view or the room may end, the span is
    // written out first.
    TARNEL_ALWAYS_INLINE inline int get(Reader &in) {
        leave_span_at_its_stop(in);
        return in.get();
    }
    TARNEL_ALWAYS_INLINE inline int peek(Reader &in) {
        leave_span_at_its_stop(in);
        return in.peek();
    }

    // Appends the first byte, just read, for which start left room.
    TARNEL_ALWAYS_INLINE inline void put_first(int) { span_end = span_ + 1; }

    // Appends the byte just read.
    TARNEL_ALWAYS_INLINE inline bool put(Reader &in, int byte) {
        if (appending()) {
            return appended_.put(in, byte);
        }
        span_end = in.cursor();
        return true;
    }

    // Ends the text with its NUL, copied out unless pass_text; false after
    // "out of memory".
    template <bool pass_text>
    TARNEL_ALWAYS_INLINE inline bool finish(Reader &in) {
        if (appending()) {
            if (!appended_.put(in, '\0')) {
                return false;
            }
            appended_.close();
            return true;
        }
        const auto length = static_cast<std::size_t>(span_end - span_);
        if (length >= room() && !grow_to_hold(in, length + 1)) {
            return false;
        }
        if constexpr (!pass_text) {
            if (!copy_out(length, in.view_end())) {
                text_bytes(parser_)[base_ + length] = '\0';
            }
            parser_->text_length = base_ + length + 1;
        }
        return true;
    }

    // Before an error is recorded: the text grows where appending the bytes
    // so far would have grown it, which may fail first; false after "out of
    // memory".
    TARNEL_ALWAYS_INLINE inline bool before_error(Reader &in) {
        if constexpr (Reader::whole_in_view) {
            const auto length = static_cast<std::size_t>(span_end - span_);
            return length <= room() || grow_to_hold(in, length);
        } else {
            return true; // stop kept the span within the room
        }
    }

    // After a token that failed, the bytes appended so far are the text.
    TARNEL_ALWAYS_INLINE inline void close_failed(Reader &in) {
        if (appending()) {
            appended_.close();
        } else {
            const auto length = static_cast<std::size_t>(span_end - span_);
            copy_out(length, in.view_end());
            parser_->text_length = base_ + length;
        }
    }

    const unsigned char *first() const { return span_; }

    // Whether the span was written out: then the bytes are appended to
    // appended_ instead.
    TARNEL_ALWAYS_INLINE inline bool appending() const {
        return !Reader::whole_in_view && appending_;
    }

    // The end of the bytes appended: the bulk operations move it.
    const unsigned char *span_end = nullptr;
    // Over a view that a refill replaces: where the view or the room ends,
    // which the bulk operations do not pass.
    const unsigned char *stop = nullptr;
    // The last block whose digits a run looked at, and those digits as
    // bits, so that the next run in it needs no load of its own.
    const unsigned char *seen_block = nullptr;
    unsigned seen_digits = 0;

    TokenText &appended() { return appended_; }

private:
    TARNEL_ALWAYS_INLINE std::size_t room() const { return parser_->text_capacity - base_; }

    TARNEL_ALWAYS_INLINE inline void leave_span_at_its_stop(Reader &in) {
        if constexpr (!Reader::whole_in_view) {
            if (in.cursor() == stop && !appending_) {
                write_out();
            }
        }
    }

    // From here on the bytes are appended as they come: the first that
    // does not fit grows the text.
    TARNEL_ALWAYS_INLINE inline void write_out() {
        const auto length = static_cast<std::size_t>(span_end - span_);
        std::memcpy(parser_->text + base_, span_, length);
        parser_->text_length = base_ + length;
        appended_.load();
        appending_ = true;
    }

    // Copies the span to the text and returns whether a NUL follows it. Most
    // numbers are short: one shorter than two blocks, where the view and the
    // text have them, goes in one store for each block, the last holding
    // zeros after the text, so that a conversion's block loads are each
    // handed their bytes by one store. Any other is copied by its length.
    TARNEL_ALWAYS_INLINE bool copy_out(std::size_t length, const unsigned char *view_end) {
        constexpr std::size_t one_block = scan::block_size;
        static_assert(JSON_TEXT_INITIAL >= 2 * one_block, "the text holds two blocks");
        const auto in_view = static_cast<std::size_t>(view_end - span_);
        auto *const text = text_bytes(parser_) + base_;
        const bool room_for_copy = base_ == 0 || parser_->text_capacity - base_ >= 2 * one_block;
        if (length < one_block && in_view >= one_block && room_for_copy) {
            scan::copy_block_ended(text, span_, length);
            return true;
        }
        if (length < 2 * one_block && in_view >= 2 * one_block && room_for_copy) {
            scan::copy_two_blocks_ended(text, span_, length);
            return true;
        }
        std::memcpy(text, span_, length);
        return false;
    }

    // The text holds fewer than needed bytes from base: it grows as
    // appending them one by one would grow it (grow_span_to_hold). Where it
    // fails, the cursor stays where it failed, with the bytes before it
    // appended.
    TARNEL_ALWAYS_INLINE bool grow_to_hold(Reader &in, std::size_t needed) {
        in.before_call_out();
        const unsigned char *const failed_at =
            grow_span_to_hold(parser_, base_, span_, span_end, in.cursor(), needed);
        if (failed_at == nullptr) {
            return true;
        }
        in.move_to(failed_at);
        span_end = span_ + (parser_->text_length - base_);
        return false;
    }

    // Grows the text until it holds needed bytes from base, each time with
    // the record's position just past the byte of the span that did not
    // fit, or at the span's end for the NUL after it, and the bytes before
    // it written; the record's position is the cursor's on entry, and again
    // on return. Returns nullptr, or the byte past which it failed. Out of
    // line, and given what it needs by value, so that the reader stays in
    // registers.
    static TARNEL_NOINLINE TARNEL_COLD const unsigned char *
    grow_span_to_hold(json_parser *parser, std::size_t base, const unsigned char *span,
                      const unsigned char *span_end, const unsigned char *cursor,
                      std::size_t needed) {
        const std::size_t cursor_position = parser->input.position;
        const auto length = static_cast<std::size_t>(span_end - span);
        while (parser->text_capacity - base < needed) {
            const std::size_t fitted = parser->text_capacity - base;
            const unsigned char *const at = fitted < length ? span + fitted + 1 : span_end;
            parser->input.position = cursor_position - static_cast<std::size_t>(cursor - at);
            std::memcpy(parser->text + base, span, fitted);
            parser->text_length = base + fitted;
            if (text_grow(parser) != 0) {
                return at;
            }
        }
        parser->input.position = cursor_position;
        return nullptr;
    }

    json_parser *parser_;
    TokenText appended_{parser_};
    std::size_t base_ = 0;
    const unsigned char *span_ = nullptr;
    bool appending_ = false;
};

// Pretty-printed JSON indents the members of a container alike, and its
// closing bracket as the container's own member. A loop that reads many
// tokens with one reader keeps the widths it has seen, by depth (the count
// of open containers), so that after a line feed it checks the width it
// expects instead of finding where the indentation ends: the next token's
// bytes then need not wait for that.
class IndentWidths {
public:
    // Depths alike below the slots' count share a slot: a guess, checked.
    unsigned member(std::size_t depth) const { return widths_[depth % slots + 1]; }
    unsigned closer(std::size_t depth) const { return widths_[depth % slots]; }

    // The width found at depth, which the byte last ends.
    void learn(std::size_t depth, unsigned width, unsigned char last) {
        const bool closes = last == ']' || last == '}';
        widths_[depth % slots + (closes ? 0 : 1)] = static_cast<unsigned char>(width);
    }

private:
    static constexpr std::size_t slots = 32;
    unsigned char widths_[slots + 1] = {};
};

// A reader made for one token keeps nothing of the lines before it.
struct NoIndentWidths {};

// Bytes in memory, a view at a time: the cursor and the end of the view in
// locals for the whole token, the position stored back before a call out of
// the library and when the reader goes away. Line feeds are counted in the
// record as they are passed. A held reader, one that reads many tokens,
// also keeps the indentation widths that it sees.
template <class Bytes, bool held = false>
class ViewReader {
public:
    TARNEL_ALWAYS_INLINE explicit ViewReader(json_parser *parser)
        : parser_(parser), bytes_(parser) {
        p_ = bytes_.begin();
        end_ = bytes_.end();
    }
    ViewReader(const ViewReader &) = delete;
    ViewReader &operator=(const ViewReader &) = delete;
    TARNEL_ALWAYS_INLINE ~ViewReader() { before_call_out(); }

    static constexpr bool takes_runs = true;
    static constexpr bool whole_in_view = Bytes::whole_in_view;
    static constexpr bool keeps_indents = held;
    std::size_t text_base = 0; // where a token's text starts
    // Where the reader keeps the widths it learns: outside it, so that the
    // reader itself stays in registers.
    std::conditional_t<held, IndentWidths *, NoIndentWidths> indents = {};

    TARNEL_ALWAYS_INLINE const unsigned char *cursor() const { return p_; }
    // Sets the cursor back (or forth) to a byte of the view.
    TARNEL_ALWAYS_INLINE void move_to(const unsigned char *at) { p_ = at; }
    TARNEL_ALWAYS_INLINE const unsigned char *view_end() const { return end_; }

    TARNEL_ALWAYS_INLINE inline int get() {
        if (p_ == end_ && !refill()) {
            return end_of_input;
        }
        return *p_++;
    }
    TARNEL_ALWAYS_INLINE inline int peek() {
        if (p_ == end_ && !refill()) {
            return end_of_input;
        }
        return *p_;
    }
    int peek_again(int c) const { return c; }

    TARNEL_ALWAYS_INLINE inline void before_call_out() { bytes_.consumed_up_to(p_); }

    // The slow paths read through the record's adapters, which read the
    // same bytes: the state goes to the record before and comes back after.
    template <class Fn>
    TARNEL_ALWAYS_INLINE inline auto call_out(Fn fn) {
        before_call_out();
        InputReader reader(parser_);
        const auto result = fn(reader);
        p_ = bytes_.begin();
        end_ = bytes_.end();
        return result;
    }

    // Most tokens follow another at once, or one space, so a comparison or
    // two settle the common cases; a run is taken in blocks. Every case
    // ends at the one read at the bottom, which the compiler lays out once.
    TARNEL_ALWAYS_INLINE inline int get_past_space(json_parser *) {
        for (;;) {
            if (p_ != end_) {
                if (unlikely(*p_ <= ' ')) {
                    if (*p_ == ' ' && end_ - p_ >= 2 && p_[1] > ' ') {
                        ++p_;
                    } else if (*p_ == '\n' && take_expected_indent()) {
                        return *p_++;
                    } else if (is_space(*p_)) {
                        p_ = skip_space_run();
                        if (p_ == end_) {
                            continue; // refilled below
                        }
                    }
                }
                return *p_++;
            }
            if (!refill()) {
                return end_of_input;
            }
        }
    }

    // A held reader, whose loop reads the next token at once, takes a name's
    // run through taken_by_branch: see there. (json_next returns between
    // tokens, which the guess does not outrun.)
    TARNEL_ALWAYS_INLINE inline void copy_string_run(TokenText &text, bool name) {
        const unsigned char *const first = p_;
        scan::copy_plain(p_, end_, text.dst, text.room_end);
        if (held && name) {
            p_ = taken_by_branch(first, p_);
        }
    }

    // The high byte just read, in view behind the cursor, and the
    // sequences and plain bytes after it, as far as they are well formed
    // and the room holds them whole: true if any was taken.
    TARNEL_ALWAYS_INLINE inline bool copy_sequence_run(TokenText &text) {
        const unsigned char *const lead = p_ - 1;
        p_ = lead;
        scan::copy_text(p_, end_, text.dst, text.room_end);
        if (p_ != lead) {
            return true;
        }
        p_ = lead + 1;
        return false;
    }

    // A whole string without escapes at the cursor, just past its opening
    // quote, that fits at base, passed over: true, with the cursor past the
    // closing quote. Its text is as it stands, so it need not be written;
    // a high byte starts the text scan, which checks its sequences.
    TARNEL_ALWAYS_INLINE inline bool pass_plain_string(json_parser *parser, std::size_t base,
                                                       bool name) {
        const unsigned char *quote = scan::skip_plain(p_, end_);
        if (quote != end_ && *quote >= 0x80) {
            quote = scan::pass_text(quote, end_);
        }
        if (quote != end_ && *quote == '"' &&
            base + static_cast<std::size_t>(quote - p_) + 1 <= parser->text_capacity) {
            p_ = (name ? taken_by_branch(p_, quote) : quote) + 1;
            return true;
        }
        return false;
    }

    // The end of a member name's run of bytes from first, which a block's
    // mask found at end, taken instead through a branch for its length, up
    // to 15. Every token after a name waits for the name's end, and the mask
    // comes a load and four steps after the name begins; but names come in
    // the same order object after object, so the processor predicts the
    // branch and reads on at once, and the mask only confirms the guess.
    // Values keep the plain sum: their lengths do not repeat, and a wrong
    // guess costs more than the wait.
    static TARNEL_ALWAYS_INLINE const unsigned char *taken_by_branch(const unsigned char *first,
                                                                     const unsigned char *end) {
        switch (end - first) {
        case 0:
            return opaque(first) + 0;
        case 1:
            return opaque(first) + 1;
        case 2:
            return opaque(first) + 2;
        case 3:
            return opaque(first) + 3;
        case 4:
            return opaque(first) + 4;
        case 5:
            return opaque(first) + 5;
        case 6:
            return opaque(first) + 6;
        case 7:
            return opaque(first) + 7;
        case 8:
            return opaque(first) + 8;
        case 9:
            return opaque(first) + 9;
        case 10:
            return opaque(first) + 10;
        case 11:
            return opaque(first) + 11;
        case 12:
            return opaque(first) + 12;
        case 13:
            return opaque(first) + 13;
        case 14:
            return opaque(first) + 14;
        case 15:
            return opaque(first) + 15;
        default:
            return end;
        }
    }

    // A run that starts in the block that the number's last run looked at is
    // taken from that block's digits: true where it ends in the block. One
    // that reaches the block's end goes on from the next block. A fraction
    // after a short integer part takes no load of its own. The block is
    // still the view's: a view is refilled only once the cursor is at the
    // span's stop, where the span is written out, and from then on the
    // number's runs append and do not come here. Over a buffer, and for the
    // loops of the held readers; a reader made for one token measured
    // slower with it.
    TARNEL_ALWAYS_INLINE bool take_run_in_seen_block(const SpanText<ViewReader> &text) {
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p_) -
                                      reinterpret_cast<std::uintptr_t>(text.seen_block);
        constexpr auto block = static_cast<std::uintptr_t>(scan::block);
        if (offset >= block) {
            return false;
        }
        const unsigned count = scan::trailing_zeros(~(text.seen_digits >> offset));
        if (count < block - offset) {
            p_ += count;
            return true;
        }
        p_ = text.seen_block + scan::block;
        return false;
    }

    // Over a span, the digits are passed as far as the view goes, or, where
    // a refill replaces it, its stop. Most runs are short: one look at a
    // block finds their end.
    TARNEL_ALWAYS_INLINE int copy_digit_run(SpanText<ViewReader> &text) {
        if (text.appending()) {
            scan::copy_digits(p_, end_, text.appended().dst, text.appended().room_end);
            return text.peek(*this);
        }
        const unsigned char *const bound = whole_in_view ? end_ : text.stop;
        if ((whole_in_view || held) && take_run_in_seen_block(text)) {
            text.span_end = p_;
            return *p_;
        }
        if (bound - p_ >= scan::block) {
            const unsigned bits = scan::digit_bits(p_);
            text.seen_block = p_;
            text.seen_digits = bits;
            const unsigned count = scan::trailing_zeros(~bits); // at most 16
            if (count < static_cast<unsigned>(scan::block)) {
                p_ += count;
                text.span_end = p_;
                return *p_;
            }
        }
        p_ = scan::skip_digits(p_, bound);
        text.span_end = p_;
        return text.peek(*this);
    }

    // word is the whole keyword. Where it is in view, its last four bytes
    // are compared at once, a comparison of fixed size that needs no call
    // (the first letter, just read, is in view behind the cursor).
    template <std::size_t size>
    TARNEL_ALWAYS_INLINE inline bool take_keyword_tail(const char (&word)[size]) {
        constexpr std::size_t length = size - 1;
        constexpr std::size_t tail = length - 1;
        constexpr std::size_t compared = 4;
        static_assert(length == 4 || length == 5, "true, false and null");
        if (static_cast<std::size_t>(end_ - p_) < tail) {
            return false;
        }
        if (whole_in_view) {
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
    // At a line feed: the line's indentation, where it has a width that
    // indents expects and a byte that is not whitespace after it, taken
    // with the line feed; true then. Else the width found is learned.
    TARNEL_ALWAYS_INLINE inline bool take_expected_indent() {
#if defined(TARNEL_SCAN_SSE2)
        if constexpr (held) {
            const unsigned char *const line = p_ + 1;
            if (end_ - line < 2 * scan::block) {
                return false;
            }
            // Where the indentation ends, or 31 where the first 31 bytes are
            // all indentation (line[31] then tells whether it ends there).
            const unsigned end = scan::trailing_zeros(~scan::blocks::indent_bits(line) | 1u << 31);
            const auto ends_at = [end, line](unsigned width) TARNEL_ALWAYS_INLINE {
                return end == width && line[width] > ' ';
            };
            const std::size_t depth = parser_->stack_top + 1;
            const unsigned member = indents->member(depth);
            const unsigned closer = indents->closer(depth);
            if (likely(ends_at(member))) {
                ++parser_->lineno;
                p_ = line + member;
                return true;
            }
            if (likely(ends_at(closer))) {
                ++parser_->lineno;
                p_ = line + closer;
                return true;
            }
            indents->learn(depth, end, line[end]);
        }
#endif
        return false;
    }

    // A run of whitespace from the cursor, in view: its line feeds are
    // counted in the record at once, so that no count stays live in a
    // register for the whole token (a run is mostly a line feed and
    // indentation, once a line).
    TARNEL_ALWAYS_INLINE inline const unsigned char *skip_space_run() {
        std::size_t lines = 0;
        const unsigned char *const past = scan::skip_spaces(p_, end_, lines);
        parser_->lineno += lines;
        return past;
    }

    // The view has ended: more bytes, if the source has them, read with
    // the record current, since a read may call out.
    TARNEL_ALWAYS_INLINE inline bool refill() {
        if constexpr (whole_in_view) {
            return false;
        } else {
            const View view = read_next_view(parser_, p_);
            p_ = view.begin;
            end_ = view.end;
            return p_ != end_;
        }
    }

    struct View {
        const unsigned char *begin;
        const unsigned char *end;
    };

    // Out of line, and given what it needs by value, so that the reader's
    // state stays in registers: once a view, not once a token.
    static TARNEL_NOINLINE TARNEL_COLD View read_next_view(json_parser *parser,
                                                           const unsigned char *p) {
        Bytes bytes(parser);
        bytes.consumed_up_to(p);
        View view{};
        bytes.refill(view.begin, view.end);
        return view;
    }

    const unsigned char *p_;
    const unsigned char *end_;
    json_parser *parser_;
    Bytes bytes_;
};

using BufferReader = ViewReader<MemoryBytes>;
using WindowReader = ViewReader<WindowBytes>;
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
using StdioReader = ViewReader<StdioBytes>;
#else
using StdioReader = StreamReader;
#endif

// The same readers for a loop that reads many tokens with one of them:
// they keep the indentation widths that they see.
using HeldBufferReader = ViewReader<MemoryBytes, true>;
using HeldWindowReader = ViewReader<WindowBytes, true>;
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
using HeldStdioReader = ViewReader<StdioBytes, true>;
#else
using HeldStdioReader = StreamReader;
#endif

// Which reader fits the source: the buffer, callback, stream and window
// readers only while the record's adapters are the library's own, so that a
// caller who replaced them gets exactly its own calls (through InputReader).
inline bool has_buffer_adapters(const json_input &input) {
    return input.get == buffer_next_byte && input.peek == buffer_peek_byte;
}
inline bool has_callback_adapters(const json_input &input) {
    return input.get == callback_next_byte && input.peek == callback_peek_byte;
}
inline bool has_stream_adapters(const json_input &input) {
    return input.get == stream_next_byte && input.peek == stream_peek_byte;
}
inline bool has_reader_adapters(const json_input &input) {
    return input.get == reader_next_byte && input.peek == reader_peek_byte;
}

// The bytes of a slow path that are all in view, read in place.
class SpanReader {
public:
    explicit SpanReader(const unsigned char *p) : p_(p) {}
    SpanReader(const SpanReader &) = delete;
    SpanReader &operator=(const SpanReader &) = delete;

    int get() { return *p_++; }
    const unsigned char *cursor() const { return p_; }

private:
    const unsigned char *p_;
};

// The bytes that fn got leave the view when it returns: fn calls nothing
// out, so that the record need not be current while it runs.
template <class Bytes, std::size_t most, class Fn>
auto in_view_of(json_parser *parser, InputReader &adapters, Fn fn) {
    Bytes bytes(parser);
    const unsigned char *const begin = bytes.begin();
    if (static_cast<std::size_t>(bytes.end() - begin) < most) {
        return fn(adapters);
    }
    SpanReader span(begin);
    const auto result = fn(span);
    bytes.consumed_up_to(span.cursor());
    return result;
}

template <std::size_t most, class Fn>
auto InputReader::in_view(json_parser *parser, Fn fn) {
    if (has_buffer_adapters(*input_)) {
        return in_view_of<MemoryBytes, most>(parser, *this, fn);
    }
    if (has_reader_adapters(*input_)) {
        return in_view_of<WindowBytes, most>(parser, *this, fn);
    }
#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    if (has_stream_adapters(*input_)) {
        return in_view_of<StdioBytes, most>(parser, *this, fn);
    }
#endif
    return fn(*this);
}

} // namespace tarnel

#endif // TARNEL_READERS_HPP
