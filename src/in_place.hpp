// Tokens read straight from bytes in memory: a buffer or string source, or
// the part of a stdio stream's buffer that is already filled.
//
// This reader takes only the common tokens whole, with their whitespace
// before them, and changes nothing in the record (nor in the frames that a
// batch holds) until a token is complete
// (but the bytes of a string's text, which the byte path overwrites in turn
// as soon as it reaches the same opening quote). Whatever it does not take (an error, a \u escape,
// the end of the bytes in view, a token text or a stack that would have to grow, the text's first
// allocation, what follows a complete top-level value) it leaves untouched
// and answers no_token, so that the byte-at-a-time lexers read the same token
// from the same state. Where it does take a token, it leaves text,
// text_length, the stack, the counts and the lines exactly as those lexers
// would, and it never calls a memory function.
#ifndef TARNEL_IN_PLACE_HPP
#define TARNEL_IN_PLACE_HPP

#include "internal.hpp"

#include <cstring>

namespace tarnel {
namespace in_place {

using byte = unsigned char;

// Where a read stopped and what it read; no_token if it took nothing. Two
// words, so that they come back in registers.
struct Step {
    const byte *p;
    json_token kind;
};

constexpr Step not_taken = {nullptr, no_token};

// What a batch, which points at texts in place, learns of a string or
// number read with pass_texts: its first byte (a string's opening quote),
// and whether its text was left unwritten. json_next passes one that is
// never written.
struct Placed {
    const byte *value = nullptr;
    bool unwritten = false;
};

struct SpaceRun {
    const byte *p;
    std::size_t lines;
};

// A run of whitespace at p, with the line feeds in it.
TARNEL_ALWAYS_INLINE inline SpaceRun skip_space_run(const byte *p, const byte *end) {
    std::size_t lines = 0;
    p = scan::skip_spaces(p, end, lines);
    return {p, lines};
}

// Skips whitespace, adding its line feeds to lines. Most tokens follow
// another at once, or one space, so a comparison or two settle the common
// cases.
TARNEL_ALWAYS_INLINE inline const byte *skip_space(const byte *p, const byte *end,
                                                   std::size_t &lines) {
    if (p == end || *p > ' ') {
        return p;
    }
    if (*p == ' ' && end - p >= 2 && p[1] > ' ') {
        return p + 1;
    }
    if (scan::is_space_byte(*p)) {
        const SpaceRun run = skip_space_run(p, end);
        lines += run.lines;
        return run.p;
    }
    return p;
}

// At the opening quote: the string's decoded text with its NUL at base in
// the token text, as far as it needs nothing but copies and one-letter
// escapes and fits in the text as it is.
TARNEL_ALWAYS_INLINE inline Step read_string(json_parser *parser, const byte *p, const byte *end,
                                             std::size_t base) {
    byte *const text = reinterpret_cast<byte *>(parser->text);
    if (text == nullptr) {
        return not_taken;
    }
    byte *dst = text + base;
    byte *const room_end = text + parser->text_capacity;
    const byte *src = p + 1;
    for (;;) {
        scan::copy_plain(src, end, dst, room_end);
        if (src == end || dst == room_end) {
            return not_taken;
        }
        const unsigned c = *src;
        if (c == '"') {
            *dst++ = '\0';
            parser->text_length = static_cast<std::size_t>(dst - text);
            return {src + 1, JSON_TOK_STRING};
        }
        if (c == '\\') {
            const int escaped = end - src >= 2 ? escaped_byte(src[1]) : -1;
            if (escaped < 0) {
                return not_taken;
            }
            *dst++ = static_cast<byte>(escaped);
            src += 2;
            continue;
        }
        if (c < 0x80) {
            return not_taken; // a control byte
        }
        // A stretch of multi-byte sequences (text in most scripts but
        // Latin), with the plain bytes among them, taken by one scan.
        const byte *const stretch = src;
        scan::copy_text(src, end, dst, room_end);
        if (src == stretch) {
            return not_taken; // not well formed, cut off, or no room for it
        }
    }
}

// At the opening quote, for a batch (pass_texts): a string of plain bytes
// whose text would fit at base is passed over, its text unwritten but its
// room there made as writing it would; any other is read as json_next reads
// it.
template <bool pass_texts>
TARNEL_ALWAYS_INLINE inline Step read_string_for(json_parser *parser, const byte *p,
                                                 const byte *end, std::size_t base,
                                                 Placed &placed) {
    if constexpr (pass_texts) {
        placed.value = p;
        const byte *const quote = scan::skip_plain(p + 1, end);
        if (quote != end && *quote == '"' && parser->text != nullptr &&
            base + static_cast<std::size_t>(quote - p) <= parser->text_capacity) {
            placed.unwritten = true;
            return {quote + 1, JSON_TOK_STRING};
        }
        placed.unwritten = false;
    }
    return read_string(parser, p, end, base);
}

// At '-' or a digit: the end of the integer part, or null if it has no
// digit. With a block in view, one look finds the digits of most numbers.
TARNEL_ALWAYS_INLINE inline const byte *end_of_integer(const byte *start, const byte *end) {
    const byte *const first = start + (*start == '-' ? 1 : 0);
    if (end - start >= scan::block) {
        const auto lead = static_cast<unsigned>(first - start);
        const unsigned digits = scan::digit_bits(start) >> lead;
        const unsigned count = scan::trailing_zeros(~digits);
        if (count == 0) {
            return nullptr;
        }
        if (*first == '0') {
            return first + 1; // a leading zero is the whole integer part
        }
        if (lead + count < static_cast<unsigned>(scan::block)) {
            return first + count;
        }
        return scan::skip_digits(first + count, end);
    }
    if (first == end || !scan::is_digit_byte(*first)) {
        return nullptr;
    }
    return *first == '0' ? first + 1 : scan::skip_digits(first + 1, end);
}

// At '-' or a digit: a well-formed number. Where the bytes in view may not
// be the last (final_end false), a number that reaches their end is left,
// since more digits may follow. For a batch (pass_texts) its text is left
// unwritten where its room is.
template <bool final_end, bool pass_texts = false>
TARNEL_ALWAYS_INLINE inline Step read_number(json_parser *parser, const byte *const start,
                                             const byte *const end, std::size_t base) {
    if (parser->text == nullptr) {
        return not_taken;
    }
    const byte *p = end_of_integer(start, end);
    if (p == nullptr) {
        return not_taken;
    }
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !scan::is_digit_byte(*p)) {
            return not_taken;
        }
        p = scan::skip_digits(p + 1, end);
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        p += p != end && (*p == '+' || *p == '-') ? 1 : 0;
        if (p == end || !scan::is_digit_byte(*p)) {
            return not_taken;
        }
        p = scan::skip_digits(p + 1, end);
    }
    if (!final_end && p == end) {
        return not_taken;
    }
    const auto length = static_cast<std::size_t>(p - start);
    if (base + length >= parser->text_capacity) {
        return not_taken; // the text would grow on the byte path
    }
    if (pass_texts) {
        return {p, JSON_TOK_NUMBER};
    }
    // Most numbers are short: a fixed copy of 16 or 32 bytes, where the
    // input has them, takes them whole (the text always has room for them
    // at its start, and past a batch's kept texts where it has room).
    static_assert(JSON_TEXT_INITIAL >= 32, "the text holds a fixed copy");
    char *const text = parser->text + base;
    const bool room_for_copy = base == 0 || parser->text_capacity - base >= 32;
    const auto input_left = static_cast<std::size_t>(end - start);
    if (length < 16 && input_left >= 16 && room_for_copy) {
        std::memcpy(text, start, 16);
    } else if (length < 32 && input_left >= 32 && room_for_copy) {
        std::memcpy(text, start, 32);
    } else {
        std::memcpy(text, start, length);
    }
    text[length] = '\0';
    parser->text_length = base + length + 1;
    return {p, JSON_TOK_NUMBER};
}

// At a keyword's first letter, which chose the word: its last four bytes
// are compared at once, a comparison of fixed size that needs no call.
template <std::size_t length>
TARNEL_ALWAYS_INLINE inline Step read_keyword(const byte *p, const byte *end,
                                              const char (&word)[length + 1], json_token kind) {
    static_assert(length == 4 || length == 5, "true, false and null");
    constexpr std::size_t tail = 4;
    if (static_cast<std::size_t>(end - p) < length ||
        std::memcmp(p + length - tail, word + length - tail, tail) != 0) {
        return not_taken;
    }
    return {p + length, kind};
}

// Where a token finds and leaves the containers' state: in the record, read
// and written where the token needs it, as json_next has it.
class RecordFrames {
public:
    explicit RecordFrames(json_parser *parser) : parser_(parser) {}

    std::size_t top() const { return parser_->stack_top; }
    bool values_begun() const { return parser_->value_count != 0; }
    json_frame &frame(std::size_t top) { return parser_->stack[top]; }
    void count_value() { ++parser_->value_count; }

    Step open(const byte *p, json_token kind) {
        const std::size_t index = parser_->stack_top + 1; // all-ones wraps to 0
        if (index >= parser_->stack_capacity) {
            return not_taken; // the stack would grow on the byte path
        }
        parser_->stack_top = index;
        parser_->stack[index].kind = kind;
        parser_->stack[index].count = 0;
        return {p + 1, kind};
    }

    Step close(const byte *p, json_token end_kind) {
        --parser_->stack_top; // 0 wraps to all-ones
        return {p + 1, end_kind};
    }

private:
    json_parser *parser_;
};

// A batch's: the innermost frame, its index and the value count stay in
// registers from token to token. The frames below it are in the record's
// stack, and its kind; its count is the record's only after store. Its kind
// is no_token where no container is open.
class HeldFrames {
public:
    explicit HeldFrames(const json_parser *parser) { load(parser); }

    void load(const json_parser *parser) {
        stack_ = parser->stack;
        capacity_ = parser->stack_capacity;
        top_ = parser->stack_top;
        values_ = parser->value_count;
        frame_ = top_ == no_frame ? json_frame{no_token, 0} : stack_[top_];
    }

    void store(json_parser *parser) const {
        parser->stack_top = top_;
        if (top_ != no_frame) {
            stack_[top_].count = frame_.count;
        }
        parser->value_count = values_;
    }

    std::size_t top() const { return top_; }
    bool values_begun() const { return values_ != 0; }
    json_frame &frame(std::size_t) { return frame_; }
    void count_value() { ++values_; }

    // A string just read is a member name: only a name leaves its object's
    // count odd.
    bool after_name() const { return frame_.kind == JSON_TOK_OBJECT && (frame_.count & 1) != 0; }

    // The frame it leaves has counted the new container already.
    Step open(const byte *p, json_token kind) {
        const std::size_t index = top_ + 1; // all-ones wraps to 0
        if (index >= capacity_) {
            return not_taken; // the stack would grow on the byte path
        }
        if (top_ != no_frame) {
            stack_[top_].count = frame_.count;
        }
        stack_[index].kind = kind;
        top_ = index;
        frame_ = {kind, 0};
        return {p + 1, kind};
    }

    // The frame closed keeps its count in the stack, as json_next leaves it
    // past the top.
    Step close(const byte *p, json_token end_kind) {
        stack_[top_].count = frame_.count;
        --top_; // 0 wraps to all-ones
        frame_ = top_ == no_frame ? json_frame{no_token, 0} : stack_[top_];
        return {p + 1, end_kind};
    }

private:
    json_frame *stack_;
    std::size_t capacity_;
    std::size_t top_;
    std::size_t values_;
    json_frame frame_;
};

// At the first byte of a value; counts the value once it is read. Its text,
// if it has one, goes at base in the token text.
template <bool final_end, bool pass_texts, class Frames>
TARNEL_ALWAYS_INLINE inline Step read_value(json_parser *parser, Frames &frames, const byte *p,
                                            const byte *end, std::size_t base, Placed &placed) {
    Step step = not_taken;
    switch (*p) {
    case '"':
        step = read_string_for<pass_texts>(parser, p, end, base, placed);
        break;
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
    case '9':
        step = read_number<final_end, pass_texts>(parser, p, end, base);
        if constexpr (pass_texts) {
            placed.value = p;
            placed.unwritten = true; // a number taken with pass_texts is never written
        }
        break;
    case '{':
        step = frames.open(p, JSON_TOK_OBJECT);
        break;
    case '[':
        step = frames.open(p, JSON_TOK_ARRAY);
        break;
    case 't':
        step = read_keyword<4>(p, end, "true", JSON_TOK_TRUE);
        break;
    case 'f':
        step = read_keyword<5>(p, end, "false", JSON_TOK_FALSE);
        break;
    case 'n':
        step = read_keyword<4>(p, end, "null", JSON_TOK_NULL);
        break;
    default:
        break;
    }
    if (step.kind != no_token) {
        frames.count_value();
    }
    return step;
}

// Past the separator at p and the whitespace after it: the next byte, or
// null where p holds another byte or the bytes in view end first.
TARNEL_ALWAYS_INLINE inline const byte *past_separator(const byte *p, const byte *end,
                                                       byte separator, std::size_t &lines) {
    if (*p != separator) {
        return nullptr;
    }
    p = skip_space(p + 1, end, lines);
    return p == end ? nullptr : p;
}

// A value in the container frame, which had count, counted there once read.
template <bool final_end, bool pass_texts>
TARNEL_ALWAYS_INLINE inline Step counted_value(json_parser *parser, RecordFrames &frames,
                                               json_frame &frame, std::int64_t count, const byte *p,
                                               const byte *end, std::size_t base, Placed &placed) {
    const Step step = read_value<final_end, pass_texts>(parser, frames, p, end, base, placed);
    if (step.kind != no_token) {
        frame.count = count + 1;
    }
    return step;
}

// Held frames count the value first, so that a container it opens leaves
// the count final in the stack; a value not taken puts it back.
template <bool final_end, bool pass_texts>
TARNEL_ALWAYS_INLINE inline Step counted_value(json_parser *parser, HeldFrames &frames,
                                               json_frame &frame, std::int64_t count, const byte *p,
                                               const byte *end, std::size_t base, Placed &placed) {
    frame.count = count + 1;
    const Step step = read_value<final_end, pass_texts>(parser, frames, p, end, base, placed);
    if (step.kind == no_token) {
        frame.count = count;
    }
    return step;
}

// In an array, at the first byte past whitespace.
template <bool final_end, bool pass_texts, class Frames>
TARNEL_ALWAYS_INLINE inline Step
next_in_array(json_parser *parser, Frames &frames, json_frame &frame, const byte *p,
              const byte *end, std::size_t &lines, std::size_t base, Placed &placed) {
    if (*p == ']') {
        return frames.close(p, JSON_TOK_ARRAY_END);
    }
    const std::int64_t count = frame.count;
    if (count != 0) {
        p = past_separator(p, end, ',', lines);
        if (p == nullptr) {
            return not_taken;
        }
    }
    return counted_value<final_end, pass_texts>(parser, frames, frame, count, p, end, base, placed);
}

// In an object, at the first byte past whitespace.
template <bool final_end, bool pass_texts, class Frames>
TARNEL_ALWAYS_INLINE inline Step
next_in_object(json_parser *parser, Frames &frames, json_frame &frame, const byte *p,
               const byte *end, std::size_t &lines, std::size_t base, Placed &placed) {
    const std::int64_t count = frame.count;
    if ((count & 1) != 0) { // after a member name
        p = past_separator(p, end, ':', lines);
        if (p == nullptr) {
            return not_taken;
        }
        return counted_value<final_end, pass_texts>(parser, frames, frame, count, p, end, base,
                                                    placed);
    }
    if (*p == '}') {
        return frames.close(p, JSON_TOK_OBJECT_END);
    }
    if (count != 0) {
        p = past_separator(p, end, ',', lines);
        if (p == nullptr) {
            return not_taken;
        }
    }
    if (*p != '"') {
        return not_taken;
    }
    const Step step = read_string_for<pass_texts>(parser, p, end, base, placed);
    if (step.kind != no_token) {
        frames.count_value();
        frame.count = count + 1;
    }
    return step;
}

// The next token from the bytes at p, adding the line feeds passed over to
// lines, its text at base in the token text; not_taken with the record and
// frames unchanged.
template <bool final_end, bool pass_texts, class Frames>
TARNEL_ALWAYS_INLINE inline Step read_token(json_parser *parser, Frames &frames, const byte *p,
                                            const byte *end, std::size_t &lines, std::size_t base,
                                            Placed &placed) {
    const std::size_t top = frames.top();
    if (top == no_frame && frames.values_begun()) {
        return not_taken;
    }
    p = skip_space(p, end, lines);
    if (p == end) {
        return not_taken;
    }
    if (top == no_frame) {
        return read_value<final_end, pass_texts>(parser, frames, p, end, base, placed);
    }
    json_frame &frame = frames.frame(top);
    if (frame.kind == JSON_TOK_ARRAY) {
        return next_in_array<final_end, pass_texts>(parser, frames, frame, p, end, lines, base,
                                                    placed);
    }
    return next_in_object<final_end, pass_texts>(parser, frames, frame, p, end, lines, base,
                                                 placed);
}

// The same with the state in the record, as json_next reads a token.
template <bool final_end>
TARNEL_ALWAYS_INLINE inline Step read_token(json_parser *parser, const byte *p, const byte *end,
                                            std::size_t &lines, std::size_t base) {
    RecordFrames frames(parser);
    Placed unused;
    return read_token<final_end, false>(parser, frames, p, end, lines, base, unused);
}

} // namespace in_place
} // namespace tarnel

#endif // TARNEL_IN_PLACE_HPP
