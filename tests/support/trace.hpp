// Reads the same bytes from any of the five source kinds, or from variants
// of them that take other paths through the readers, and writes down
// everything a caller can observe, so that the kinds can be compared.
#ifndef TARNEL_TEST_TRACE_HPP
#define TARNEL_TEST_TRACE_HPP

#include <tarnel.h>

#include "reader_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel_test {

enum class Source { buffer, string, stream, callback, reader };

constexpr Source all_sources[] = {Source::buffer, Source::string, Source::stream, Source::callback,
                                  Source::reader};

inline const char *source_name(Source kind) {
    switch (kind) {
    case Source::buffer:
        return "buffer";
    case Source::string:
        return "string";
    case Source::stream:
        return "stream";
    case Source::callback:
        return "callback";
    case Source::reader:
        return "reader";
    }
    return "?";
}

// A string source ends at the first NUL, so it can only carry NUL-free bytes.
inline bool can_carry(Source kind, const std::string &bytes) {
    return kind != Source::string || bytes.find('\0') == std::string::npos;
}

inline std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file of a test data directory: its name and its bytes.
struct DataFile {
    std::string name;
    std::string bytes;
};

// The files of a directory in name order, only .json files when json_only;
// none when the directory does not exist.
inline std::vector<DataFile> read_directory(const std::string &directory, bool json_only) {
    std::vector<DataFile> files;
    if (!std::filesystem::is_directory(directory)) {
        return files;
    }
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file() && (!json_only || entry.path().extension() == ".json")) {
            files.push_back({entry.path().filename().string(), read_file(entry.path().string())});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const DataFile &a, const DataFile &b) { return a.name < b.name; });
    return files;
}

// Callback source over a byte string.
struct CallbackBytes {
    const std::string *bytes = nullptr;
    std::size_t next = 0;

    static int get(void *user) {
        auto *self = static_cast<CallbackBytes *>(user);
        if (self->next >= self->bytes->size()) {
            return -1;
        }
        return static_cast<unsigned char>((*self->bytes)[self->next++]);
    }
    static int peek(void *user) {
        auto *self = static_cast<CallbackBytes *>(user);
        if (self->next >= self->bytes->size()) {
            return -1;
        }
        return static_cast<unsigned char>((*self->bytes)[self->next]);
    }
};

// Opens a parser over bytes from one source kind and keeps alive what the
// source needs; closes the stream (not the parser) when it goes away.
class OpenedSource {
public:
    OpenedSource(json_parser *parser, Source kind, const std::string &bytes) : bytes_(bytes) {
        switch (kind) {
        case Source::buffer:
            json_open_buffer(parser, bytes_.data(), bytes_.size());
            break;
        case Source::string:
            json_open_string(parser, bytes_.c_str());
            break;
        case Source::stream:
            stream_ = open_memory_stream();
            json_open_stream(parser, stream_);
            break;
        case Source::callback:
            callback_.bytes = &bytes_;
            json_open_user(parser, CallbackBytes::get, CallbackBytes::peek, &callback_);
            break;
        case Source::reader: // a window of a few tokens, refilled by short reads
            reader_ = std::make_unique<ReaderBytes>(bytes_, ReaderShape{64, true, never, 0});
            reader_->open(parser);
            break;
        }
    }
    OpenedSource(const OpenedSource &) = delete;
    OpenedSource &operator=(const OpenedSource &) = delete;
    ~OpenedSource() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
    }

private:
    FILE *open_memory_stream() {
        FILE *stream = nullptr;
        if (!bytes_.empty()) {
            stream = fmemopen(&bytes_[0], bytes_.size(), "rb");
        }
        if (stream == nullptr) { // fmemopen may refuse an empty buffer
            stream = std::tmpfile();
            if (stream == nullptr) {
                throw std::runtime_error("cannot open a temporary stream");
            }
            std::fwrite(bytes_.data(), 1, bytes_.size(), stream);
            std::rewind(stream);
        }
        return stream;
    }

    std::string bytes_;
    FILE *stream_ = nullptr;
    CallbackBytes callback_;
    std::unique_ptr<ReaderBytes> reader_;
};

inline const char *token_name(json_token kind) {
    switch (kind) {
    case JSON_TOK_ERROR:
        return "error";
    case JSON_TOK_DONE:
        return "done";
    case JSON_TOK_OBJECT:
        return "object";
    case JSON_TOK_OBJECT_END:
        return "object_end";
    case JSON_TOK_ARRAY:
        return "array";
    case JSON_TOK_ARRAY_END:
        return "array_end";
    case JSON_TOK_STRING:
        return "string";
    case JSON_TOK_NUMBER:
        return "number";
    case JSON_TOK_TRUE:
        return "true";
    case JSON_TOK_FALSE:
        return "false";
    case JSON_TOK_NULL:
        return "null";
    }
    return "none";
}

inline void append_hex(std::ostringstream &out, const char *bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out << digits[byte >> 4] << digits[byte & 15];
    }
}

inline void append_hex(std::string &out, const char *bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + 2 * length);
    char *to = &out[start];
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        to[2 * i] = digits[byte >> 4];
        to[2 * i + 1] = digits[byte & 15];
    }
}

// Appends a number in decimal, and a 64-bit word in hex without leading
// zeros. Written out by hand: the traces of large documents run to millions
// of numbers, also in unoptimised sanitizer builds.
inline void append_number(std::string &out, std::uint64_t value) {
    char reversed[24];
    std::size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length != 0) {
        out += reversed[--length];
    }
}

inline void append_hex_word(std::string &out, std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    int shift = 60;
    while (shift > 0 && (value >> shift) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        out += digits[(value >> shift) & 15];
    }
}

struct TraceLimits {
    std::size_t max_errors = 16;       // resets after errors before the trace stops
    std::size_t max_tokens = 1u << 22; // a bound for the largest documents
    bool after_warm_up = false;        // the bytes are read after warm_up_value
};

// A value read, then json_reset, before the bytes under test, so that the
// text and the stack already exist and hold other bytes: no first
// allocation stands in front of any path of the readers.
constexpr char warm_up_value[] = "[\"warm-up text\",-1.5e3,{\"k\":[true,[null]]}]";

// Reads the warm-up value at the start of an opened parser and resets it.
inline void read_warm_up(json_parser *parser) {
    json_set_streaming(parser, true);
    for (;;) {
        const json_token token = json_next(parser);
        if (token == JSON_TOK_DONE) {
            break;
        }
        if (token == JSON_TOK_ERROR) {
            throw std::runtime_error(std::string("the warm-up value failed: ") +
                                     json_get_error(parser));
        }
    }
    json_reset(parser);
}

inline std::string with_warm_up(const std::string &bytes, TraceLimits limits) {
    return limits.after_warm_up ? warm_up_value + bytes : bytes;
}

// " @position Lline ddepth context:count", as after every token.
inline void append_place(std::string &out, json_parser *parser) {
    std::size_t count = 0;
    const json_token context = json_get_context(parser, &count);
    out += " @";
    append_number(out, json_get_position(parser));
    out += " L";
    append_number(out, json_get_lineno(parser));
    out += " d";
    append_number(out, json_get_depth(parser));
    out += ' ';
    out += token_name(context);
    out += ':';
    append_number(out, context == JSON_TOK_DONE ? 0 : count);
}

// " n" and the bits of a number's value, so that every bit is compared.
inline void append_bits(std::string &out, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out += " n";
    append_hex_word(out, bits);
}

// After a token that ends a value (JSON_TOK_DONE, JSON_TOK_ERROR): resets
// the parser to read on, or false where the reading stops (one value with
// streaming off, too many errors, the end of the input).
inline bool reset_to_read_on(json_parser *parser, json_token token, bool streaming,
                             std::size_t &errors, const TraceLimits &limits) {
    if (token != JSON_TOK_DONE && token != JSON_TOK_ERROR) {
        return true;
    }
    if (token == JSON_TOK_DONE && !streaming) {
        return false;
    }
    if (token == JSON_TOK_ERROR && ++errors > limits.max_errors) {
        return false;
    }
    if (json_source_peek(parser) == -1) {
        return false;
    }
    json_reset(parser);
    return true;
}

// json_skip as a loop over json_next, with its two counters: the model that
// the library's skips are held to.
inline json_token skip_by_next(json_parser *parser) {
    const json_token first = json_next(parser);
    std::size_t arrays = 0;
    std::size_t objects = 0;
    for (json_token kind = first;;) {
        if (kind == JSON_TOK_ERROR || kind == JSON_TOK_DONE) {
            return kind;
        }
        arrays += kind == JSON_TOK_ARRAY ? 1 : 0;
        objects += kind == JSON_TOK_OBJECT ? 1 : 0;
        arrays -= kind == JSON_TOK_ARRAY_END && arrays != 0 ? 1 : 0;
        objects -= kind == JSON_TOK_OBJECT_END && objects != 0 ? 1 : 0;
        if (arrays == 0 && objects == 0) {
            return first;
        }
        kind = json_next(parser);
    }
}

inline json_token skip_until_by_next(json_parser *parser, json_token wanted) {
    for (;;) {
        const json_token kind = skip_by_next(parser);
        if (kind == wanted || kind == JSON_TOK_ERROR || kind == JSON_TOK_DONE) {
            return kind;
        }
    }
}

// Reads every token of an opened parser, writing down per token its kind,
// position, line, depth, context with count, text with length and capacity,
// the number's bits, and error messages. With streaming on, each
// JSON_TOK_DONE is followed by json_reset until the input ends; after an
// error the parser is reset and reads on, so that resuming is compared too.
// The parser stays open.
inline std::string trace_parser(json_parser *parser, bool streaming,
                                TraceLimits limits = TraceLimits()) {
    json_set_streaming(parser, streaming);
    // Appended by hand: a formatting stream would cost most of the time
    // spent on a large document.
    std::string out;
    std::size_t errors = 0;
    for (std::size_t tokens = 0; tokens < limits.max_tokens; ++tokens) {
        const json_token token = json_next(parser);
        out += token_name(token);
        append_place(out, parser);
        if (token == JSON_TOK_STRING || token == JSON_TOK_NUMBER) {
            std::size_t length = 0;
            const char *text = json_get_string(parser, &length);
            out += " len";
            append_number(out, length);
            out += " cap";
            append_number(out, parser->text_capacity);
            out += ' ';
            append_hex(out, text, length);
            append_bits(out, json_get_number(parser));
        }
        if (token != JSON_TOK_ERROR && json_get_error(parser) != nullptr) {
            out += " (with an error recorded)"; // never right
        }
        if (token == JSON_TOK_ERROR) {
            const char *message = json_get_error(parser);
            out += " \"";
            out += message != nullptr ? message : "(none)";
            out += '"';
        }
        out += '\n';
        if (!reset_to_read_on(parser, token, streaming, errors, limits)) {
            break;
        }
    }
    out += "end @";
    append_number(out, json_get_position(parser));
    out += " L";
    append_number(out, json_get_lineno(parser));
    out += '\n';
    return out;
}

// trace_parser over bytes read from one source kind.
inline std::string trace(Source kind, const std::string &bytes, bool streaming,
                         TraceLimits limits = TraceLimits()) {
    json_parser parser;
    OpenedSource source(&parser, kind, with_warm_up(bytes, limits));
    if (limits.after_warm_up) {
        read_warm_up(&parser);
    }
    std::string result = trace_parser(&parser, streaming, limits);
    json_close(&parser);
    return result;
}

// Callback source that hands bytes 0x80 to 0xFE over in signed form (-128
// to -2), as a reader built on plain char would; 0xFF stays 255, since -1
// is the end of input.
struct SignedCallbackBytes {
    const std::string *bytes = nullptr;
    std::size_t next = 0;

    static int as_signed(unsigned char byte) {
        return byte >= 0x80 && byte <= 0xFE ? static_cast<int>(byte) - 256 : byte;
    }
    static int get(void *user) {
        auto *self = static_cast<SignedCallbackBytes *>(user);
        if (self->next >= self->bytes->size()) {
            return -1;
        }
        return as_signed(static_cast<unsigned char>((*self->bytes)[self->next++]));
    }
    static int peek(void *user) {
        auto *self = static_cast<SignedCallbackBytes *>(user);
        if (self->next >= self->bytes->size()) {
            return -1;
        }
        return as_signed(static_cast<unsigned char>((*self->bytes)[self->next]));
    }
};

// A buffer's get and peek as a caller writes them in the record in place of
// the library's, doing what those do: the library then reads through the
// record's adapters, a byte at a time.
struct CallersBufferAdapters {
    static int peek(json_input *input) {
        return input->position < input->source.length ? input->source.buffer[input->position] : -1;
    }
    static int get(json_input *input) {
        const int c = peek(input);
        input->position += c != -1 ? 1 : 0;
        return c;
    }
};

// Forms of the same bytes beyond the plain four kinds, each taking another
// path through the readers: high bytes in signed form, a buffer read through
// adapters of the caller's, streams without a buffer or with one of a few
// bytes, where pushed-back peeks meet refills, and block readers whose
// windows end inside every kind of token.
enum class Variant {
    signed_callback,
    callers_adapters,
    unbuffered_stream,
    small_buffer_stream,
    reader_window_1,
    reader_window_2,
    reader_window_3,
    reader_window_7,
    reader_window_64,
    reader_two_windows,
};

constexpr Variant all_variants[] = {
    Variant::signed_callback,     Variant::callers_adapters, Variant::unbuffered_stream,
    Variant::small_buffer_stream, Variant::reader_window_1,  Variant::reader_window_2,
    Variant::reader_window_3,     Variant::reader_window_7,  Variant::reader_window_64,
    Variant::reader_two_windows,
};

inline const char *variant_name(Variant variant) {
    switch (variant) {
    case Variant::signed_callback:
        return "signed callback";
    case Variant::callers_adapters:
        return "buffer with the caller's adapters";
    case Variant::unbuffered_stream:
        return "unbuffered stream";
    case Variant::small_buffer_stream:
        return "stream with a 3-byte buffer";
    case Variant::reader_window_1:
        return "reader with a 1-byte window";
    case Variant::reader_window_2:
        return "reader with a 2-byte window";
    case Variant::reader_window_3:
        return "reader with a 3-byte window";
    case Variant::reader_window_7:
        return "reader with a 7-byte window";
    case Variant::reader_window_64:
        return "reader with a 64-byte window";
    case Variant::reader_two_windows:
        return "reader filling two 5-byte windows in turn";
    }
    return "?";
}

// Opens a parser over one variant; closes the stream (not the parser) when
// it goes away.
class OpenedVariant {
public:
    OpenedVariant(json_parser *parser, Variant variant, const std::string &bytes) : bytes_(bytes) {
        switch (variant) {
        case Variant::signed_callback:
            callback_.bytes = &bytes_;
            json_open_user(parser, SignedCallbackBytes::get, SignedCallbackBytes::peek, &callback_);
            return;
        case Variant::callers_adapters:
            json_open_buffer(parser, bytes_.data(), bytes_.size());
            parser->input.get = CallersBufferAdapters::get;
            parser->input.peek = CallersBufferAdapters::peek;
            return;
        case Variant::unbuffered_stream:
            stream_ = open_stream(_IONBF, nullptr, 0);
            break;
        case Variant::small_buffer_stream:
            stream_ = open_stream(_IOFBF, stream_buffer_, sizeof stream_buffer_);
            break;
        case Variant::reader_window_1:
            open_reader(parser, 1);
            return;
        case Variant::reader_window_2:
            open_reader(parser, 2);
            return;
        case Variant::reader_window_3:
            open_reader(parser, 3);
            return;
        case Variant::reader_window_7:
            open_reader(parser, 7);
            return;
        case Variant::reader_window_64:
            open_reader(parser, 64);
            return;
        case Variant::reader_two_windows:
            reader_ = std::make_unique<ReaderBytes>(bytes_, ReaderShape{5, false, never, 0, true});
            reader_->open(parser);
            return;
        }
        json_open_stream(parser, stream_);
    }
    OpenedVariant(const OpenedVariant &) = delete;
    OpenedVariant &operator=(const OpenedVariant &) = delete;
    ~OpenedVariant() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
    }

private:
    // Reads that fill the window.
    void open_reader(json_parser *parser, std::size_t window) {
        reader_ = std::make_unique<ReaderBytes>(bytes_, ReaderShape{window, false, never, 0});
        reader_->open(parser);
    }

    // setvbuf must come before the first read from the stream.
    FILE *open_stream(int mode, char *buffer, std::size_t size) {
        FILE *stream = nullptr;
        if (!bytes_.empty()) {
            stream = fmemopen(&bytes_[0], bytes_.size(), "rb");
        }
        if (stream == nullptr) { // fmemopen may refuse an empty buffer
            stream = std::tmpfile();
            if (stream == nullptr) {
                throw std::runtime_error("cannot open a temporary stream");
            }
        }
        if (std::setvbuf(stream, buffer, mode, size) != 0) {
            std::fclose(stream);
            throw std::runtime_error("cannot set the stream's buffer");
        }
        return stream;
    }

    std::string bytes_;
    FILE *stream_ = nullptr;
    char stream_buffer_[3] = {};
    SignedCallbackBytes callback_;
    std::unique_ptr<ReaderBytes> reader_;
};

// trace_parser over bytes read from one variant.
inline std::string trace(Variant variant, const std::string &bytes, bool streaming,
                         TraceLimits limits = TraceLimits()) {
    json_parser parser;
    OpenedVariant source(&parser, variant, with_warm_up(bytes, limits));
    if (limits.after_warm_up) {
        read_warm_up(&parser);
    }
    std::string result = trace_parser(&parser, streaming, limits);
    json_close(&parser);
    return result;
}

// Printable form of bytes for a report: escapes for the unprintable, and at
// most limit bytes.
inline std::string printable(const std::string &bytes, std::size_t limit = 160) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    if (bytes.size() > limit) {
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

// Where two traces first part: an empty string when they are equal, else the
// line number and both lines.
inline std::string first_difference(const std::string &name_a, const std::string &trace_a,
                                    const std::string &name_b, const std::string &trace_b) {
    if (trace_a == trace_b) {
        return std::string();
    }
    std::istringstream a(trace_a);
    std::istringstream b(trace_b);
    std::string line_a;
    std::string line_b;
    for (std::size_t line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) {
            return std::string();
        }
        if (!more_a) {
            line_a = "(trace ended)";
        }
        if (!more_b) {
            line_b = "(trace ended)";
        }
        if (!more_a || !more_b || line_a != line_b) {
            std::ostringstream out;
            out << name_b << " differs from " << name_a << " at trace line " << line << ":\n  "
                << name_a << ": " << line_a << "\n  " << name_b << ": " << line_b;
            return out.str();
        }
    }
}

// One way of reading bytes: a source kind or a variant, under the name that
// reports use.
struct Reading {
    const char *name;
    std::string (*trace)(const std::string &bytes, bool streaming, TraceLimits limits);
    bool carries_nul;
};

// One way of reading, as a plain function for the table below.
template <auto kind>
std::string trace_as(const std::string &bytes, bool streaming, TraceLimits limits) {
    return trace(kind, bytes, streaming, limits);
}

// The buffer first: the others are compared with it.
constexpr Reading all_readings[] = {
    {"buffer", trace_as<Source::buffer>, true},
    {"string", trace_as<Source::string>, false},
    {"stream", trace_as<Source::stream>, true},
    {"callback", trace_as<Source::callback>, true},
    {"signed callback", trace_as<Variant::signed_callback>, true},
    {"buffer with the caller's adapters", trace_as<Variant::callers_adapters>, true},
    {"unbuffered stream", trace_as<Variant::unbuffered_stream>, true},
    {"stream with a 3-byte buffer", trace_as<Variant::small_buffer_stream>, true},
    {"reader", trace_as<Source::reader>, true},
    {"reader with a 1-byte window", trace_as<Variant::reader_window_1>, true},
    {"reader with a 2-byte window", trace_as<Variant::reader_window_2>, true},
    {"reader with a 3-byte window", trace_as<Variant::reader_window_3>, true},
    {"reader with a 7-byte window", trace_as<Variant::reader_window_7>, true},
    {"reader with a 64-byte window", trace_as<Variant::reader_window_64>, true},
    {"reader filling two 5-byte windows in turn", trace_as<Variant::reader_two_windows>, true},
};

inline std::string describe_input(const std::string &report, const std::string &bytes,
                                  bool streaming, TraceLimits limits) {
    if (report.empty()) {
        return report;
    }
    return report + "\n  streaming " + (streaming ? "on" : "off") +
           (limits.after_warm_up ? ", after a warm-up value" : "") + ", input: " + printable(bytes);
}

// Compares one reading of the bytes with the buffer's, read first in a new
// parser and then after a warm-up value. Returns an empty string when they
// agree or the reading cannot carry the bytes, else a report of the first
// difference and the input.
inline std::string compare_reading(const Reading &reading, const std::string &bytes, bool streaming,
                                   TraceLimits limits = TraceLimits()) {
    if (!reading.carries_nul && bytes.find('\0') != std::string::npos) {
        return std::string();
    }
    const Reading &buffer = all_readings[0];
    for (const bool warm : {false, true}) {
        limits.after_warm_up = warm;
        const std::string report =
            describe_input(first_difference(buffer.name, buffer.trace(bytes, streaming, limits),
                                            reading.name, reading.trace(bytes, streaming, limits)),
                           bytes, streaming, limits);
        if (!report.empty()) {
            return report;
        }
    }
    return std::string();
}

// Compares every reading of the bytes with the buffer's, as compare_reading,
// tracing the buffer once for each start.
inline std::string compare_sources(const std::string &bytes, bool streaming,
                                   TraceLimits limits = TraceLimits()) {
    const Reading &buffer = all_readings[0];
    const bool has_nul = bytes.find('\0') != std::string::npos;
    for (const bool warm : {false, true}) {
        limits.after_warm_up = warm;
        const std::string reference = buffer.trace(bytes, streaming, limits);
        for (const Reading &reading : all_readings) {
            if (&reading == &buffer || (has_nul && !reading.carries_nul)) {
                continue;
            }
            const std::string report = first_difference(buffer.name, reference, reading.name,
                                                        reading.trace(bytes, streaming, limits));
            if (!report.empty()) {
                return describe_input(report, bytes, streaming, limits);
            }
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Batches.

// How a grouped reading goes: groups of up to a capacity of tokens, the
// capacities taken in turn; with mix, a call of json_peek, json_next or
// json_skip comes between groups as the group's number chooses.
struct BatchPlan {
    std::vector<std::size_t> capacities;
    bool mix = false;
};

inline void append_token_text(std::string &out, json_token kind, bool name, const char *text,
                              std::size_t length, double value) {
    out += token_name(kind);
    if (name) {
        out += " name";
    }
    if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
        out += " len";
        append_number(out, length);
        out += ' ';
        append_hex(out, text, length);
        append_bits(out, value);
    }
    out += '\n';
}

// A string just read by json_next is a member name where its object's
// count has become odd.
inline bool read_as_name(json_parser *parser) {
    std::size_t count = 0;
    return json_get_context(parser, &count) == JSON_TOK_OBJECT && count % 2 == 1;
}

// What a caller sees after a group: counters, context, the record's text
// and its number, and the error.
inline void append_state(std::string &out, json_parser *parser) {
    out += "=";
    append_place(out, parser);
    std::size_t length = 0;
    const char *text = json_get_string(parser, &length);
    out += " text ";
    append_hex(out, text, length);
    append_bits(out, json_get_number(parser));
    const char *message = json_get_error(parser);
    if (message != nullptr) {
        out += " \"";
        out += message;
        out += '"';
    }
    out += '\n';
}

// Reads an opened parser in groups, each group either by one call of
// json_next_batch (its texts read only once the whole batch is in, the
// numbers by json_parse_number) or by json_next one token at a time (the
// texts from json_get_string, the numbers by json_get_number), and writes
// the same trace for both when they agree. After JSON_TOK_DONE and
// JSON_TOK_ERROR the parser is reset, as in trace_parser.
inline std::string trace_groups(json_parser *parser, bool streaming, const BatchPlan &plan,
                                bool batched, TraceLimits limits = TraceLimits()) {
    json_set_streaming(parser, streaming);
    std::string out;
    std::vector<json_batch_token> batch;
    std::size_t errors = 0;
    std::size_t tokens = 0;
    // False where the reading stops after token.
    auto go_on_after = [&](json_token token) {
        return reset_to_read_on(parser, token, streaming, errors, limits);
    };
    for (std::size_t group = 0; tokens < limits.max_tokens; ++group) {
        if (plan.mix && group % 5 == 1) {
            out += "peek ";
            out += token_name(json_peek(parser));
            out += '\n';
        } else if (plan.mix && group % 5 == 3) {
            const json_token token = json_skip(parser);
            out += "skip ";
            out += token_name(token);
            out += '\n';
            append_state(out, parser);
            if (!go_on_after(token)) {
                break;
            }
        } else if (plan.mix && group % 5 == 4) {
            const json_token token = json_next(parser);
            out += "next ";
            out += token_name(token);
            out += '\n';
            append_state(out, parser);
            if (!go_on_after(token)) {
                break;
            }
        }
        const std::size_t capacity = plan.capacities[group % plan.capacities.size()];
        out += "group ";
        append_number(out, capacity);
        out += '\n';
        json_token last = JSON_TOK_ERROR;
        if (batched) {
            batch.assign(capacity + 1, json_batch_token{});
            const std::size_t count = json_next_batch(parser, batch.data(), capacity);
            if (count == 0 || count > capacity) {
                out += "batch of ";
                append_number(out, count);
                out += '\n';
                break;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const json_batch_token &token = batch[i];
                const bool has_text =
                    token.kind == JSON_TOK_STRING || token.kind == JSON_TOK_NUMBER;
                append_token_text(out, token.kind, token.name, token.text, token.length,
                                  has_text ? json_parse_number(token.text, token.length) : 0.0);
                if (!has_text && (token.text != nullptr || token.length != 0)) {
                    out += "a text beside a token without one\n";
                }
            }
            tokens += count;
            last = batch[count - 1].kind;
        } else {
            for (std::size_t i = 0; i < capacity; ++i) {
                last = json_next(parser);
                ++tokens;
                std::size_t length = 0;
                const char *text = json_get_string(parser, &length);
                append_token_text(out, last, last == JSON_TOK_STRING && read_as_name(parser), text,
                                  length == 0 ? 0 : length - 1, json_get_number(parser));
                if (last == JSON_TOK_DONE || last == JSON_TOK_ERROR) {
                    break;
                }
            }
        }
        append_state(out, parser);
        if (!go_on_after(last)) {
            break;
        }
    }
    return out;
}

// The plans that the comparisons read with: each capacity alone, and a
// mixed schedule with the other calls between groups.
inline std::vector<BatchPlan> batch_plans() {
    std::vector<BatchPlan> plans;
    for (std::size_t capacity : {1, 2, 3, 7, 64}) {
        plans.push_back({{capacity}, false});
    }
    plans.push_back({{3, 1, 64, 2, 7}, true});
    return plans;
}

template <class Kind>
std::string trace_groups_from(Kind kind, const std::string &bytes, bool streaming,
                              const BatchPlan &plan, bool batched, TraceLimits limits) {
    json_parser parser;
    std::string result;
    if constexpr (std::is_same<Kind, Source>::value) {
        OpenedSource source(&parser, kind, with_warm_up(bytes, limits));
        if (limits.after_warm_up) {
            read_warm_up(&parser);
        }
        result = trace_groups(&parser, streaming, plan, batched, limits);
    } else {
        OpenedVariant source(&parser, kind, with_warm_up(bytes, limits));
        if (limits.after_warm_up) {
            read_warm_up(&parser);
        }
        result = trace_groups(&parser, streaming, plan, batched, limits);
    }
    json_close(&parser);
    return result;
}

// Batches from every source kind and variant against json_next over the
// buffer, token by token and group by group, for every plan, in a new
// parser and after a warm-up value. Empty when all agree.
inline std::string compare_batches(const std::string &bytes, bool streaming,
                                   TraceLimits limits = TraceLimits()) {
    const bool has_nul = bytes.find('\0') != std::string::npos;
    for (const BatchPlan &plan : batch_plans()) {
        for (const bool warm : {false, true}) {
            limits.after_warm_up = warm;
            const std::string reference =
                trace_groups_from(Source::buffer, bytes, streaming, plan, false, limits);
            std::string report;
            const std::string where = " in batches of " + std::to_string(plan.capacities[0]) +
                                      (plan.mix ? " and others, mixed with other calls" : "");
            for (Source kind : all_sources) {
                if (report.empty() && (!has_nul || kind != Source::string)) {
                    report = first_difference(
                        "json_next", reference, std::string(source_name(kind)) + where,
                        trace_groups_from(kind, bytes, streaming, plan, true, limits));
                }
            }
            for (Variant variant : all_variants) {
                if (report.empty()) {
                    report = first_difference(
                        "json_next", reference, std::string(variant_name(variant)) + where,
                        trace_groups_from(variant, bytes, streaming, plan, true, limits));
                }
            }
            if (!report.empty()) {
                return describe_input(report, bytes, streaming, limits);
            }
        }
    }
    return std::string();
}

} // namespace tarnel_test

#endif // TARNEL_TEST_TRACE_HPP
