// tarnel for C++17: a header-only wrapper over the C interface of tarnel.h.
//
// tarnel::parser owns one json_parser record and closes it when it goes
// away. It reads a buffer in place, a stdio stream, or a source object of
// the caller's (stored inside the parser). Nothing here throws: failure is
// a state of the parser, read with error().
#ifndef TARNEL_HPP
#define TARNEL_HPP

// Said once and plainly, rather than as errors deep inside the header.
#if !defined(__cplusplus) ||                                                                       \
    (__cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "tarnel.hpp needs C++17 or later (compile with -std=c++17); C programs include tarnel.h"
#else

#include "tarnel.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarnel {

// The token kinds, with the values of json_token.
enum class token : int {
    error = JSON_TOK_ERROR,
    done = JSON_TOK_DONE,
    object = JSON_TOK_OBJECT,
    object_end = JSON_TOK_OBJECT_END,
    array = JSON_TOK_ARRAY,
    array_end = JSON_TOK_ARRAY_END,
    string = JSON_TOK_STRING,
    number = JSON_TOK_NUMBER,
    true_ = JSON_TOK_TRUE,
    false_ = JSON_TOK_FALSE,
    null = JSON_TOK_NULL,
};

// A lower-case name for a token kind: "object", "array_end", "true", ...
inline const char *to_string(token kind) noexcept {
    switch (kind) {
    case token::error:
        return "error";
    case token::done:
        return "done";
    case token::object:
        return "object";
    case token::object_end:
        return "object_end";
    case token::array:
        return "array";
    case token::array_end:
        return "array_end";
    case token::string:
        return "string";
    case token::number:
        return "number";
    case token::true_:
        return "true";
    case token::false_:
        return "false";
    case token::null:
        return "null";
    }
    return "unknown";
}

// Why a text did not convert to an integer.
enum class integer_error {
    none,         // converted
    not_a_number, // the text is not a JSON number (for parser::integer: the last token was no
                  // number)
    not_integer,  // a number with a fractional part, such as 1.5 or 1e-1
    out_of_range, // an integer that the type cannot hold
};

// The result of an integer conversion: value is meaningful only when
// error is integer_error::none (it is 0 otherwise).
template <class T>
struct integer_result {
    T value = 0;
    integer_error error = integer_error::none;

    constexpr bool ok() const noexcept { return error == integer_error::none; }
    constexpr explicit operator bool() const noexcept { return ok(); }
};

namespace detail {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The integer types to_integer converts to. numeric_limits rather than
// is_integral, which leaves out __int128 under -std=c++17.
template <class T>
constexpr bool is_integer_type =
    std::numeric_limits<T>::is_specialized &&std::numeric_limits<T>::is_integer &&
    !std::is_same_v<T, bool>;

// Magnitudes are gathered in 64 bits, or in 128 for the 128-bit types.
#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 widest_unsigned;
#else
typedef std::uint64_t widest_unsigned;
#endif
template <class T>
using magnitude_type = std::conditional_t<(std::numeric_limits<T>::digits >
                                           std::numeric_limits<std::uint64_t>::digits),
                                          widest_unsigned, std::uint64_t>;

// Digits of the largest magnitude that U holds.
template <class U>
constexpr std::int64_t max_integer_digits = std::numeric_limits<U>::digits10 + 1;
// Exponents are saturated here; beyond it only the sign matters.
constexpr std::int64_t exponent_limit = 1000000000000000000;

// The parts of a JSON number: sign, significant digits, power of ten.
struct decimal {
    bool negative = false;
    std::string_view integer_digits;
    std::string_view fraction_digits;
    std::int64_t exponent = 0;
};

// Splits a text by the JSON number grammar; false if it does not match it.
constexpr bool split_number(std::string_view text, decimal &out) noexcept {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') {
        out.negative = true;
        ++i;
    }
    const std::size_t integer_start = i;
    if (i < n && text[i] == '0') {
        ++i;
    } else if (i < n && text[i] >= '1' && text[i] <= '9') {
        while (i < n && is_digit(text[i])) {
            ++i;
        }
    } else {
        return false;
    }
    out.integer_digits = text.substr(integer_start, i - integer_start);
    if (i < n && text[i] == '.') {
        const std::size_t fraction_start = ++i;
        while (i < n && is_digit(text[i])) {
            ++i;
        }
        if (i == fraction_start) {
            return false;
        }
        out.fraction_digits = text.substr(fraction_start, i - fraction_start);
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negative_exponent = text[i] == '-';
            ++i;
        }
        const std::size_t exponent_start = i;
        std::int64_t exponent = 0;
        while (i < n && is_digit(text[i])) {
            exponent =
                exponent < exponent_limit / 10 ? exponent * 10 + (text[i] - '0') : exponent_limit;
            ++i;
        }
        if (i == exponent_start) {
            return false;
        }
        out.exponent = negative_exponent ? -exponent : exponent;
    }
    return i == n;
}

// The magnitude of an integral decimal as an unsigned U.
template <class U>
constexpr integer_error magnitude(const decimal &number, U &out) noexcept {
    // The significant digits are the integer digits followed by the fraction
    // digits; the value is digits * 10^(exponent - fraction length).
    const std::string_view parts[2] = {number.integer_digits, number.fraction_digits};
    std::size_t first = 0; // leading zeros carry nothing
    const std::size_t total = parts[0].size() + parts[1].size();
    auto digit_at = [&](std::size_t k) {
        return k < parts[0].size() ? parts[0][k] : parts[1][k - parts[0].size()];
    };
    while (first < total && digit_at(first) == '0') {
        ++first;
    }
    out = 0;
    if (first == total) {
        return integer_error::none; // zero, whatever the exponent
    }
    std::size_t last = total; // trailing zeros move into the exponent
    std::int64_t power = number.exponent - static_cast<std::int64_t>(parts[1].size());
    while (digit_at(last - 1) == '0') {
        --last;
        ++power;
    }
    if (power < 0) {
        return integer_error::not_integer;
    }
    const std::int64_t significant = static_cast<std::int64_t>(last - first);
    if (significant > max_integer_digits<U> || power > max_integer_digits<U> - significant) {
        return integer_error::out_of_range;
    }
    constexpr U limit = std::numeric_limits<U>::max();
    U value = 0;
    for (std::size_t k = first; k < last; ++k) {
        const auto digit = static_cast<U>(digit_at(k) - '0');
        if (value > (limit - digit) / 10) {
            return integer_error::out_of_range;
        }
        value = value * 10 + digit;
    }
    for (std::int64_t k = 0; k < power; ++k) {
        if (value > limit / 10) {
            return integer_error::out_of_range;
        }
        value *= 10;
    }
    out = value;
    return integer_error::none;
}

} // namespace detail

// Converts the text of a JSON number to an integer type exactly, never
// rounding. A number converts when its value is an integer that T holds,
// however it is written: 100, 1e2, 1.0e2 and 100.00 all give 100, and -0
// gives 0. A fraction (1.5, 1e-1) is not_integer; a text outside the JSON
// number grammar (" 1", "+1", "0x10", "") is not_a_number. T is any
// integer type but bool, __int128 and unsigned __int128 included where the
// compiler has them.
template <class T>
constexpr integer_result<T> to_integer(std::string_view text) noexcept {
    static_assert(detail::is_integer_type<T>,
                  "to_integer converts to integer types other than bool");
    using magnitude_type = detail::magnitude_type<T>;
    integer_result<T> result;
    detail::decimal number;
    if (!detail::split_number(text, number)) {
        result.error = integer_error::not_a_number;
        return result;
    }
    magnitude_type value = 0;
    result.error = detail::magnitude(number, value);
    if (!result.ok()) {
        return result;
    }
    constexpr auto max = static_cast<magnitude_type>(std::numeric_limits<T>::max());
    if (!number.negative || value == 0) {
        if (value > max) {
            result.error = integer_error::out_of_range;
            return result;
        }
        result.value = static_cast<T>(value);
        return result;
    }
    if constexpr (!std::numeric_limits<T>::is_signed) {
        result.error = integer_error::out_of_range;
    } else if (value - 1 > max) { // the magnitude of min() is max() + 1
        result.error = integer_error::out_of_range;
    } else {
        // -(value - 1) - 1 stays in range even for min().
        result.value = static_cast<T>(-static_cast<T>(value - 1) - 1);
    }
    return result;
}

// The innermost open container and its count (see json_get_context).
struct context_info {
    token kind = token::done; // token::done when no container is open
    std::size_t count = 0;
};

class parser;

// A range over the tokens of one top-level value, for range-for. It ends
// before token::done or token::error; after the loop, error() tells which.
class token_range {
public:
    struct sentinel {};

    class iterator {
    public:
        using value_type = token;
        using difference_type = std::ptrdiff_t;
        using reference = token;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;

        token operator*() const noexcept { return current_; }
        inline iterator &operator++() noexcept;
        void operator++(int) noexcept { ++*this; }
        friend bool operator==(const iterator &it, sentinel) noexcept { return it.at_end(); }
        friend bool operator!=(const iterator &it, sentinel) noexcept { return !it.at_end(); }
        friend bool operator==(sentinel, const iterator &it) noexcept { return it.at_end(); }
        friend bool operator!=(sentinel, const iterator &it) noexcept { return !it.at_end(); }

    private:
        friend class token_range;
        explicit iterator(parser *owner) noexcept : owner_(owner) { ++*this; }
        bool at_end() const noexcept { return current_ == token::done || current_ == token::error; }

        parser *owner_;
        token current_ = token::done;
    };

    iterator begin() noexcept { return iterator(owner_); }
    sentinel end() const noexcept { return {}; }

private:
    friend class parser;
    explicit token_range(parser *owner) noexcept : owner_(owner) {}
    parser *owner_;
};

namespace detail {

template <class S, class = void>
struct is_byte_source : std::false_type {};
template <class S>
struct is_byte_source<
    S, std::void_t<decltype(std::declval<S &>().get()), decltype(std::declval<S &>().peek())>>
    : std::bool_constant<std::is_convertible_v<decltype(std::declval<S &>().get()), int> &&
                         std::is_convertible_v<decltype(std::declval<S &>().peek()), int>> {};

// Streams have get() and peek() too, but are read by reference, through
// their buffers, never moved into a parser.
template <class S>
constexpr bool is_stream = std::is_base_of_v<std::ios_base, S>;

// A source made of two callables, one that consumes a byte, one that looks.
template <class Get, class Peek>
struct callable_pair {
    Get get_fn;
    Peek peek_fn;
    int get() { return static_cast<int>(get_fn()); }
    int peek() { return static_cast<int>(peek_fn()); }
};

// The caller's source lives on the heap so that the record's user pointer
// stays valid when the parser moves.
template <class Source>
struct source_thunks {
    static int get(void *user) noexcept { return static_cast<Source *>(user)->get(); }
    static int peek(void *user) noexcept { return static_cast<Source *>(user)->peek(); }
    static void destroy(void *user) noexcept { delete static_cast<Source *>(user); }
};

// A std::istream is read through its stream buffer: sbumpc and sgetc take
// bytes from the buffer's get area, refilling it only when it runs out.
struct streambuf_thunks {
    static int get(void *user) noexcept {
        return to_byte(static_cast<std::streambuf *>(user)->sbumpc());
    }
    static int peek(void *user) noexcept {
        return to_byte(static_cast<std::streambuf *>(user)->sgetc());
    }
    static int to_byte(std::streambuf::int_type c) noexcept {
        return std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()) ? -1
                                                                                               : c;
    }
};

} // namespace detail

// One parser over one source. Move-only; the source (buffer bytes or
// stream) must outlive it, except a source object, which it owns.
class parser {
public:
    // Over no input at all: the first next() returns token::done.
    parser() noexcept { json_open_buffer(&record_, nullptr, 0); }

    // Over bytes read in place, embedded NUL bytes included.
    explicit parser(std::string_view text) noexcept {
        json_open_buffer(&record_, text.data(), text.size());
    }
    parser(const void *data, std::size_t size) noexcept { json_open_buffer(&record_, data, size); }
    // Over a NUL-terminated string.
    explicit parser(const char *string) noexcept { json_open_string(&record_, string); }
    // A temporary string, const or not, would be gone before the parser
    // reads it; so would the string moved from.
    template <class Char, class Traits, class Allocator>
    explicit parser(std::basic_string<Char, Traits, Allocator> &&) = delete;
    template <class Char, class Traits, class Allocator>
    explicit parser(const std::basic_string<Char, Traits, Allocator> &&) = delete;

    // Over a stdio stream, which stays the caller's and is never closed.
    explicit parser(std::FILE *stream) noexcept { json_open_stream(&record_, stream); }

    // Over a std::istream, which stays the caller's: read through its
    // stream buffer and left just after the last byte taken, its state
    // flags untouched. The buffer must not throw.
    explicit parser(std::istream &stream) noexcept {
        std::streambuf *buffer = stream.rdbuf();
        if (buffer == nullptr) {
            json_open_buffer(&record_, nullptr, 0);
            return;
        }
        json_open_user(&record_, detail::streambuf_thunks::get, detail::streambuf_thunks::peek,
                       buffer);
    }
    // A temporary stream would be gone before the parser reads it.
    template <class Stream, std::enable_if_t<detail::is_stream<Stream>, int> = 0>
    explicit parser(Stream &&) = delete;

    // Over a block reader (json_open_reader): read(user, window, size) fills
    // the caller's window; the reader record and the window stay the
    // caller's and must outlive the parser.
    parser(json_reader &reader, json_read_fn read, void *user, void *window,
           std::size_t size) noexcept {
        json_open_reader(&record_, &reader, read, user, window, size);
    }

    // Over a source object with int get() and int peek(): get consumes the
    // next byte (0-255, or -1 at the end), peek looks at it. The parser keeps
    // the object; it must not throw.
    template <class Source, std::enable_if_t<detail::is_byte_source<std::decay_t<Source>>::value &&
                                                 !detail::is_stream<std::decay_t<Source>>,
                                             int> = 0>
    explicit parser(Source &&source) {
        open_source(std::forward<Source>(source));
    }

    // Over two callables taking nothing and returning int: get and peek.
    template <class Get, class Peek,
              std::enable_if_t<std::is_invocable_r_v<int, std::decay_t<Get> &> &&
                                   std::is_invocable_r_v<int, std::decay_t<Peek> &>,
                               int> = 0>
    parser(Get &&get, Peek &&peek) {
        using pair = detail::callable_pair<std::decay_t<Get>, std::decay_t<Peek>>;
        open_source(pair{std::forward<Get>(get), std::forward<Peek>(peek)});
    }

    parser(const parser &) = delete;
    parser &operator=(const parser &) = delete;

    // The record holds no pointer into itself, so it moves as plain bytes;
    // the moved-from parser is left open over no input.
    parser(parser &&other) noexcept
        : record_(other.record_), source_(other.source_), destroy_(other.destroy_),
          text_kind_(other.text_kind_), text_position_(other.text_position_) {
        other.release();
    }
    parser &operator=(parser &&other) noexcept {
        if (this != &other) {
            close();
            record_ = other.record_;
            source_ = other.source_;
            destroy_ = other.destroy_;
            text_kind_ = other.text_kind_;
            text_position_ = other.text_position_;
            other.release();
        }
        return *this;
    }
    ~parser() { close(); }

    // Reads the next token.
    token next() noexcept { return note(static_cast<token>(json_next(&record_))); }
    // The next token, left for next() to hand out.
    token peek() noexcept { return note(static_cast<token>(json_peek(&record_))); }
    // The tokens of the current top-level value, until done or error.
    token_range tokens() noexcept { return token_range(this); }

    // Text of the last string or number, without the final NUL; NUL bytes
    // from \u0000 included. Valid until the next string or number begins.
    // For a number it is the text as written, for arbitrary precision.
    std::string_view text() const noexcept {
        std::size_t length = 0;
        const char *data = json_get_string(&record_, &length);
        return length == 0 ? std::string_view() : std::string_view(data, length - 1);
    }
    // The last number as a double (json_get_number).
    double number() const noexcept { return json_get_number(&record_); }
    // The last number as T exactly, or why it cannot be (see to_integer);
    // not_a_number when the last string or number read through this
    // parser's functions was a string, or when none was.
    template <class T>
    integer_result<T> integer() const noexcept {
        if (text_kind_ != token::number || record_.input.position != text_position_) {
            integer_result<T> refused;
            refused.error = integer_error::not_a_number;
            return refused;
        }
        return to_integer<T>(text());
    }

    // The first error's message, or nothing; valid until reset or a move.
    std::optional<std::string_view> error() const noexcept {
        const char *message = json_get_error(&record_);
        if (message == nullptr) {
            return std::nullopt;
        }
        return std::string_view(message);
    }
    std::size_t line() const noexcept { return json_get_lineno(&record_); }
    std::size_t position() const noexcept { return json_get_position(&record_); }
    std::size_t depth() const noexcept { return json_get_depth(&record_); }
    context_info context() const noexcept {
        context_info info;
        info.kind = static_cast<token>(json_get_context(&record_, &info.count));
        return info;
    }

    // Skips the next value; returns its first token (json_skip).
    token skip() noexcept {
        const auto first = static_cast<token>(json_skip(&record_));
        if (first == token::object || first == token::array) {
            text_kind_ = token::done; // the last text is somewhere inside
        }
        return note(first);
    }
    // Skips values until one that begins with kind (json_skip_until).
    token skip_until(token kind) noexcept {
        const auto found =
            static_cast<token>(json_skip_until(&record_, static_cast<json_token>(kind)));
        if (found != token::string && found != token::number) {
            text_kind_ = token::done; // whatever values were passed over
        }
        return note(found);
    }
    // Readies the parser for the next top-level value and clears the error.
    void reset() noexcept { json_reset(&record_); }

    void set_streaming(bool streaming) noexcept { json_set_streaming(&record_, streaming); }
    // Call right after construction, before the first token.
    void set_allocator(const json_memory_funcs &memory) noexcept {
        json_set_allocator(&record_, &memory);
    }

    // Raw bytes of the source, e.g. between two top-level values.
    int source_get() noexcept {
        const int byte = json_source_get(&record_);
        text_position_ = record_.input.position;
        return byte;
    }
    int source_peek() noexcept { return json_source_peek(&record_); }

    // The C record, for the functions of tarnel.h.
    json_parser *native_handle() noexcept { return &record_; }
    const json_parser *native_handle() const noexcept { return &record_; }

private:
    template <class Source>
    void open_source(Source &&source) {
        using stored = std::decay_t<Source>;
        auto owned = std::make_unique<stored>(std::forward<Source>(source));
        using thunks = detail::source_thunks<stored>;
        json_open_user(&record_, thunks::get, thunks::peek, owned.get());
        source_ = owned.release();
        destroy_ = thunks::destroy;
    }
    void close() noexcept {
        json_close(&record_);
        if (destroy_ != nullptr) {
            destroy_(source_);
        }
    }
    // After a move: the record's blocks and the source belong to the other.
    void release() noexcept {
        json_open_buffer(&record_, nullptr, 0);
        source_ = nullptr;
        destroy_ = nullptr;
        text_kind_ = token::done;
        text_position_ = 0;
    }
    // Keeps track of what the text holds, for integer(). A failed token may
    // have left part of its text behind. The position tells whether anything
    // was read past this parser's functions, through native_handle().
    token note(token kind) noexcept {
        if (kind == token::string || kind == token::number) {
            text_kind_ = kind;
        } else if (kind == token::error) {
            text_kind_ = token::done;
        }
        text_position_ = record_.input.position;
        return kind;
    }

    json_parser record_;
    void *source_ = nullptr;
    void (*destroy_)(void *) noexcept = nullptr;
    token text_kind_ = token::done; // string, number, or done for neither
    std::size_t text_position_ = 0; // the source's position when text_kind_ was last checked
};

inline token_range::iterator &token_range::iterator::operator++() noexcept {
    current_ = owner_->next();
    return *this;
}

// One token read in a batch (json_batch_token).
struct batch_token {
    token kind = token::done;
    bool name = false;     // a string that is a member name
    std::string_view text; // a string's or number's text, else empty
    // The number's value, as parser::number() would give it.
    double number() const noexcept { return json_parse_number(text.data(), text.size()); }
};

// The tokens of one top-level value, as token_range gives them, read with
// json_next_batch, Capacity at a time, for range-for: the loop sees one
// token after another. A token's text stays valid until the next batch is
// read, at least until the loop has passed it. The range reads ahead: after
// a break, the rest of its batch is gone. Keep the range where it is while
// the loop runs.
template <std::size_t Capacity = 64>
class batched_tokens {
    static_assert(Capacity > 0, "a batch holds a token at least");

public:
    struct sentinel {};

    class iterator {
    public:
        using value_type = batch_token;
        using difference_type = std::ptrdiff_t;
        using reference = batch_token;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;

        batch_token operator*() const noexcept {
            const json_batch_token &t = owner_->tokens_[index_];
            batch_token out;
            out.kind = static_cast<token>(t.kind);
            out.name = t.name;
            if (t.text != nullptr) {
                out.text = std::string_view(t.text, t.length);
            }
            return out;
        }
        iterator &operator++() noexcept {
            if (++index_ == owner_->count_) {
                owner_->fill();
                index_ = 0;
            }
            return *this;
        }
        void operator++(int) noexcept { ++*this; }
        friend bool operator==(const iterator &it, sentinel) noexcept { return it.at_end(); }
        friend bool operator!=(const iterator &it, sentinel) noexcept { return !it.at_end(); }
        friend bool operator==(sentinel, const iterator &it) noexcept { return it.at_end(); }
        friend bool operator!=(sentinel, const iterator &it) noexcept { return !it.at_end(); }

    private:
        friend class batched_tokens;
        explicit iterator(batched_tokens *owner) noexcept : owner_(owner) {}
        bool at_end() const noexcept {
            const json_token kind = owner_->tokens_[index_].kind;
            return kind == JSON_TOK_DONE || kind == JSON_TOK_ERROR;
        }

        batched_tokens *owner_;
        std::size_t index_ = 0;
    };

    explicit batched_tokens(parser &owner) noexcept : record_(owner.native_handle()) {}
    batched_tokens(const batched_tokens &) = delete;
    batched_tokens &operator=(const batched_tokens &) = delete;

    iterator begin() noexcept {
        fill();
        return iterator(this);
    }
    sentinel end() const noexcept { return {}; }

private:
    void fill() noexcept { count_ = json_next_batch(record_, tokens_, Capacity); }

    json_parser *record_;
    json_batch_token tokens_[Capacity];
    std::size_t count_ = 0;
};

} // namespace tarnel

#endif // C++17
#endif // TARNEL_HPP
