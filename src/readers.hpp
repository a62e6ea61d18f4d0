// The readers that the token driver and the lexers are written over, one for
// each kind of source, and the lexers' declarations for each of them.
#ifndef TARNEL_READERS_HPP
#define TARNEL_READERS_HPP

#include "internal.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tarnel {

// The tokenizer is written once, over a reader with get() and peek() and
// three bulk operations, each of which takes a run ahead at once that the
// lexer's byte loop would have taken byte by byte, with the same effect:
//   skip_space_run   whitespace, counting line feeds;
//   copy_string_run  plain string bytes and well-formed UTF-8 sequences,
//                    appended to the token text as far as it has room;
//   copy_digit_run   digits, appended likewise; true if it took any.
// The bulk operations never grow the text: where the room ends the byte
// loop appends the next byte and grows the buffer as it always does. Each
// json_next picks the reader that fits the source.

// The bulk operations of readers that can see the bytes ahead in memory:
// each takes a run from [p, end) and returns where it stopped.

inline unsigned char *text_end(json_parser *parser) {
    return reinterpret_cast<unsigned char *>(parser->text) + parser->text_length;
}

inline unsigned char *text_room_end(json_parser *parser) {
    return reinterpret_cast<unsigned char *>(parser->text) + parser->text_capacity;
}

inline void text_appended_up_to(json_parser *parser, const unsigned char *dst) {
    parser->text_length =
        static_cast<std::size_t>(dst - reinterpret_cast<unsigned char *>(parser->text));
}

inline const unsigned char *take_space_run(json_parser *parser, const unsigned char *p,
                                           const unsigned char *end) {
    if (p == end || !scan::is_space_byte(*p)) {
        return p;
    }
    std::size_t lines = 0;
    p = scan::skip_spaces(p, end, lines);
    parser->lineno += lines;
    return p;
}

inline const unsigned char *take_string_run(json_parser *parser, const unsigned char *src,
                                            const unsigned char *end) {
    unsigned char *dst = text_end(parser);
    unsigned char *const room_end = text_room_end(parser);
    scan::copy_text(src, end, dst, room_end);
    text_appended_up_to(parser, dst);
    return src;
}

inline const unsigned char *take_digit_run(json_parser *parser, const unsigned char *src,
                                           const unsigned char *end) {
    unsigned char *dst = text_end(parser);
    scan::copy_digits(src, end, dst, text_room_end(parser));
    text_appended_up_to(parser, dst);
    return src;
}

// get_past_text's answer where a UTF-8 sequence is not well formed.
constexpr int malformed_sequence = -2;

// Readers that take every byte one at a time: the bulk operations take
// nothing.
class ByteReader {
public:
    static constexpr bool takes_runs = false;
    std::size_t text_base = 0; // where a token's text starts: see text_reset
    void skip_space_run(json_parser *) {}
    void copy_string_run(json_parser *) {}
    bool copy_digit_run(json_parser *) { return false; }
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
    // the longest), and returns the first byte it did not append, consumed, as get()
    // gives it; or malformed_sequence where a sequence, read whole as the
    // string lexer reads it, is not well formed. A lead byte with too little
    // room after it is returned for the string lexer to read on.
    int get_past_text(json_parser *parser) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        const bool *const plain = scan::plain_bytes.is;
        unsigned char *dst = text_end(parser);
        unsigned char *const room_end = text_room_end(parser);
        for (;;) {
            int next = get_byte(user);
            while (plain[next & 0xFF]) {
                ++parser->input.position;
                if (dst == room_end) {
                    return appended_up_to(parser, dst, next & 0xFF);
                }
                *dst++ = static_cast<unsigned char>(next);
                next = get_byte(user);
            }
            if (next == end_of_input) {
                return appended_up_to(parser, dst, end_of_input);
            }
            ++parser->input.position;
            const int c = next & 0xFF;
            const scan::StringByteKind kind = scan::string_byte_kinds.of[c];
            if (kind == scan::other_kind || room_end - dst < 4) {
                return appended_up_to(parser, dst, c); // no sequence here, or no room for one
            }
            *dst = static_cast<unsigned char>(c);
            int taken;
            switch (kind) {
            case scan::lead_of_3:
                taken = get_sequence(parser, get_byte, user, dst, 3, false);
                break;
            case scan::lead_of_2:
                taken = get_sequence(parser, get_byte, user, dst, 2, false);
                break;
            case scan::lead_of_4:
                taken = get_sequence(parser, get_byte, user, dst, 4, false);
                break;
            default:
                taken = get_sequence(parser, get_byte, user, dst,
                                     utf8_sequence_length(static_cast<unsigned>(c)), true);
                break;
            }
            if (taken == 0) {
                return appended_up_to(parser, dst, malformed_sequence);
            }
            dst += taken;
        }
    }

    // Gets the letters of rest while each byte is the letter expected;
    // returns the end of rest where all were, else the letter where another
    // byte came, with that byte, as get() gives it, in c.
    const char *get_letters(json_parser *parser, const char *rest, int &c) {
        const json_user_get_fn get_byte = user_get_;
        void *const user = user_;
        for (; *rest != '\0'; ++rest) {
            const int next = get_byte(user);
            if (next == end_of_input) {
                c = end_of_input;
                return rest;
            }
            ++parser->input.position;
            if ((next & 0xFF) != static_cast<unsigned char>(*rest)) {
                c = next & 0xFF;
                return rest;
            }
        }
        return rest;
    }

    // c, a digit just peeked, and every digit after it: gets each, appends
    // it and peeks at the next, while the text has room; false where the
    // room ran out first, with c the digit to append next.
    bool take_digits(json_parser *parser, int &c) {
        const json_user_get_fn get_byte = user_get_;
        const json_user_peek_fn peek_byte = user_peek_;
        void *const user = user_;
        unsigned char *dst = text_end(parser);
        unsigned char *const room_end = text_room_end(parser);
        std::size_t &position = parser->input.position;
        std::size_t at = position;
        while (dst != room_end) {
            *dst++ = static_cast<unsigned char>(c);
            if (get_byte(user) != end_of_input) {
                position = ++at;
            }
            const int next = peek_byte(user) & 0xFF; // the end of input's low bits are no digit
            if (!is_digit(next)) {
                text_appended_up_to(parser, dst);
                return true;
            }
            c = next;
        }
        text_appended_up_to(parser, dst);
        return false;
    }

private:
    static int appended_up_to(json_parser *parser, unsigned char *dst, int c) {
        text_appended_up_to(parser, dst);
        return c;
    }

    // The rest of a UTF-8 sequence of length bytes whose lead byte is at
    // dst, narrow where its second byte has a narrower range than any
    // continuation byte: gets them all, as the string lexer does, each tested
    // as it comes and the rest got after one that does not fit; returns
    // length, with the sequence at dst, where it is well formed, else 0.
    static int get_sequence(json_parser *parser, json_user_get_fn get_byte, void *user,
                            unsigned char *dst, int length, bool narrow) {
        dst[1] = get_staged(parser, get_byte, user);
        bool fits = narrow ? second_byte_fits(dst[0], dst[1]) : is_continuation(dst[1]);
        for (int i = 2; i < length; ++i) {
            if (!fits) {
                get_staged(parser, get_byte, user);
                continue;
            }
            dst[i] = get_staged(parser, get_byte, user);
            fits = is_continuation(dst[i]);
        }
        return fits ? length : 0;
    }

    // A byte of a sequence, as the string lexer stages it: the end of input
    // stages 0xFF.
    static unsigned char get_staged(json_parser *parser, json_user_get_fn get_byte, void *user) {
        const int next = get_byte(user);
        if (next != end_of_input) {
            ++parser->input.position;
        }
        return static_cast<unsigned char>(next);
    }

    json_input *input_;
    void *user_;
    json_user_get_fn user_get_;
    json_user_peek_fn user_peek_;
};

// A stdio stream held (StreamLock) once for the whole call and read without the
// per-byte lock. A peeked byte is held here rather than pushed back at once
// and taken again: the stream sees the same reads, and the byte is pushed
// back when the call ends, so that it is the one byte pushed back between
// calls, as after the stream adapter's peek. Runs are taken from the
// stream's buffer where it is visible.
class StreamReader : public ByteReader {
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

#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    static constexpr bool takes_runs = true;
    void skip_space_run(json_parser *parser) { take_buffered(parser, take_space_run); }
    void copy_string_run(json_parser *parser) { take_buffered(parser, take_string_run); }
    bool copy_digit_run(json_parser *parser) { return take_buffered(parser, take_digit_run); }
#endif

private:
    static constexpr int nothing_held = -2;

#if defined(TARNEL_STDIO_BUFFER_VISIBLE)
    // True if the run took anything.
    template <class Take>
    bool take_buffered(json_parser *parser, Take take) {
        if (held_ != nothing_held) {
            return false; // the held byte comes first
        }
        const unsigned char *begin = stdio_buffered(stream_);
        const unsigned char *taken = take(parser, begin, stdio_buffered_end(stream_));
        input_->position += static_cast<std::size_t>(taken - begin);
        stdio_take_buffered(stream_, taken);
        return taken != begin;
    }
#endif

    json_input *input_;
    FILE *stream_;
    const StreamLock lock_;
    int held_ = nothing_held;
};

// A buffer or string source read in place. position in the record stays the
// index of the next byte at every moment, so that the memory functions, if
// they look, see what the adapters would show; the runs work on locals and
// store it once.
class BufferReader {
public:
    explicit BufferReader(json_parser *parser)
        : input_(&parser->input), data_(parser->input.source.buffer),
          end_(data_ + parser->input.source.length) {}
    BufferReader(const BufferReader &) = delete;
    BufferReader &operator=(const BufferReader &) = delete;

    static constexpr bool takes_runs = true;

    std::size_t text_base = 0; // where a token's text starts: see text_reset

    int get() {
        const unsigned char *p = next();
        if (p == end_) {
            return end_of_input;
        }
        ++input_->position;
        return *p;
    }
    int peek() const {
        const unsigned char *p = next();
        return p == end_ ? end_of_input : *p;
    }

    void skip_space_run(json_parser *parser) {
        consumed_up_to(take_space_run(parser, next(), end_));
    }
    void copy_string_run(json_parser *parser) {
        consumed_up_to(take_string_run(parser, next(), end_));
    }
    bool copy_digit_run(json_parser *parser) {
        const unsigned char *begin = next();
        const unsigned char *taken = take_digit_run(parser, begin, end_);
        consumed_up_to(taken);
        return taken != begin;
    }

private:
    const unsigned char *next() const { return data_ + input_->position; }
    void consumed_up_to(const unsigned char *p) {
        input_->position = static_cast<std::size_t>(p - data_);
    }

    json_input *input_;
    const unsigned char *data_;
    const unsigned char *end_;
};

// Which reader fits the source: the buffer, callback and stream readers only
// while the record's adapters are the library's own, so that a caller who
// replaced them gets exactly its own calls (through InputReader).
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

// Lexers: entered after the first byte of the value was consumed.
template <class Reader>
json_token lex_string(json_parser *parser, Reader &in);
template <class Reader>
json_token lex_number(json_parser *parser, Reader &in, int c);

extern template json_token lex_string<InputReader>(json_parser *, InputReader &);
extern template json_token lex_number<InputReader>(json_parser *, InputReader &, int);
extern template json_token lex_string<BufferReader>(json_parser *, BufferReader &);
extern template json_token lex_number<BufferReader>(json_parser *, BufferReader &, int);
extern template json_token lex_string<StreamReader>(json_parser *, StreamReader &);
extern template json_token lex_number<StreamReader>(json_parser *, StreamReader &, int);
extern template json_token lex_string<CallbackReader>(json_parser *, CallbackReader &);
extern template json_token lex_number<CallbackReader>(json_parser *, CallbackReader &, int);

} // namespace tarnel

#endif // TARNEL_READERS_HPP
