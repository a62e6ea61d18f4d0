// Reads the same bytes from any of the four source kinds and writes down
// everything a caller can observe, so that the kinds can be compared.
#ifndef TARNEL_TEST_TRACE_HPP
#define TARNEL_TEST_TRACE_HPP

#include <tarnel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel_test {

enum class Source { buffer, string, stream, callback };

constexpr Source all_sources[] = {Source::buffer, Source::string, Source::stream,
                                  Source::callback};

inline const char *source_name(Source kind) {
    switch (kind) {
    case Source::buffer: return "buffer";
    case Source::string: return "string";
    case Source::stream: return "stream";
    case Source::callback: return "callback";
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
    OpenedSource(json_parser *parser, Source kind, const std::string &bytes)
        : bytes_(bytes) {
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
};

inline const char *token_name(json_token kind) {
    switch (kind) {
    case JSON_TOK_ERROR: return "error";
    case JSON_TOK_DONE: return "done";
    case JSON_TOK_OBJECT: return "object";
    case JSON_TOK_OBJECT_END: return "object_end";
    case JSON_TOK_ARRAY: return "array";
    case JSON_TOK_ARRAY_END: return "array_end";
    case JSON_TOK_STRING: return "string";
    case JSON_TOK_NUMBER: return "number";
    case JSON_TOK_TRUE: return "true";
    case JSON_TOK_FALSE: return "false";
    case JSON_TOK_NULL: return "null";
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

struct TraceLimits {
    std::size_t max_errors = 16;      // resets after errors before the trace stops
    std::size_t max_tokens = 1u << 22; // a bound for the largest documents
};

// Reads every token, writing down per token its kind, position, line,
// depth, context with count, text with length and capacity, the number's
// bits, and error messages. With streaming on, each JSON_TOK_DONE is
// followed by json_reset until the input ends; after an error the parser is
// reset and reads on, so that resuming is compared too.
inline std::string trace(Source kind, const std::string &bytes, bool streaming,
                         TraceLimits limits = TraceLimits()) {
    json_parser parser;
    OpenedSource source(&parser, kind, bytes);
    json_set_streaming(&parser, streaming);
    std::ostringstream out;
    std::size_t errors = 0;
    for (std::size_t tokens = 0; tokens < limits.max_tokens; ++tokens) {
        const json_token token = json_next(&parser);
        std::size_t count = 0;
        const json_token context = json_get_context(&parser, &count);
        out << token_name(token) << " @" << json_get_position(&parser) << " L"
            << json_get_lineno(&parser) << " d" << json_get_depth(&parser) << ' '
            << token_name(context) << ':' << (context == JSON_TOK_DONE ? 0 : count);
        if (token == JSON_TOK_STRING || token == JSON_TOK_NUMBER) {
            std::size_t length = 0;
            const char *text = json_get_string(&parser, &length);
            out << " len" << length << " cap" << parser.text_capacity << ' ';
            append_hex(out, text, length);
            const double value = json_get_number(&parser);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            out << " n" << std::hex << bits << std::dec;
        }
        if (token == JSON_TOK_ERROR) {
            const char *message = json_get_error(&parser);
            out << " \"" << (message != nullptr ? message : "(none)") << '"';
        }
        out << '\n';
        if (token == JSON_TOK_DONE && !streaming) {
            break;
        }
        if (token == JSON_TOK_DONE || token == JSON_TOK_ERROR) {
            if (token == JSON_TOK_ERROR && ++errors > limits.max_errors) {
                break;
            }
            if (json_source_peek(&parser) == -1) {
                break;
            }
            json_reset(&parser);
        }
    }
    out << "end @" << json_get_position(&parser) << " L" << json_get_lineno(&parser) << '\n';
    json_close(&parser);
    return out.str();
}

} // namespace tarnel_test

#endif // TARNEL_TEST_TRACE_HPP
