// tarnel over its kinds of source: a buffer read in place, token by token
// and in batches, a stdio stream (fmemopen over the same bytes, so no disk
// is timed), callbacks and a block reader; the checksum work alone,
// replayed from a list of the tokens; and the callbacks' calls alone.
#include "bench.hpp"
#include "calls.hpp"

#include <tarnel.h>

#include <cstdio>
#include <map>
#include <utility>

#include <stdio_ext.h>

namespace bench {
namespace {

// At JSON_TOK_DONE or JSON_TOK_ERROR: true where the reading is over (the
// parser closed: one document, or a DONE before any token of a new value),
// false where json_reset has readied the next value of a sequence. An
// error fails the benchmark.
bool reading_ends(json_parser *parser, json_token kind, Layout layout, bool value_begun,
                  const char *name) {
    if (kind == JSON_TOK_ERROR) {
        const std::string message = json_get_error(parser);
        json_close(parser);
        parse_failed(name, message);
    }
    if (layout == Layout::document || !value_begun) {
        json_close(parser);
        return true;
    }
    json_reset(parser);
    return false;
}

// Reads every token into sink (a Checksum, or anything with its event,
// string and number); a sequence is read value by value, with json_reset
// after each JSON_TOK_DONE, until a DONE arrives before any token of a new
// value. Closes the parser.
template <class Sink>
void read_tokens(json_parser *parser, Layout layout, const char *name, Sink &sink) {
    json_set_streaming(parser, layout == Layout::sequence);
    bool value_begun = false;
    for (;;) {
        const json_token kind = json_next(parser);
        switch (kind) {
        case JSON_TOK_STRING: {
            std::size_t length = 0;
            const char *text = json_get_string(parser, &length);
            sink.string(text, length - 1); // the length counts the final NUL
            break;
        }
        case JSON_TOK_NUMBER:
            sink.number(json_get_number(parser));
            break;
        case JSON_TOK_DONE:
        case JSON_TOK_ERROR:
            if (reading_ends(parser, kind, layout, value_begun, name)) {
                return;
            }
            value_begun = false;
            continue;
        default:
            sink.event(static_cast<Event>(kind));
            break;
        }
        value_begun = true;
    }
}

std::uint64_t checksum_of_tokens(json_parser *parser, Layout layout, const char *name) {
    Checksum sum;
    read_tokens(parser, layout, name, sum);
    return sum.value();
}

// The same work through json_next_batch: the texts of strings and numbers
// are read from the batch, the numbers converted by json_parse_number.
std::uint64_t checksum_of_batches(json_parser *parser, Layout layout, const char *name) {
    constexpr std::size_t capacity = 256;
    json_set_streaming(parser, layout == Layout::sequence);
    Checksum sum;
    bool value_begun = false;
    json_batch_token tokens[capacity];
    for (;;) {
        const std::size_t count = json_next_batch(parser, tokens, capacity);
        for (std::size_t i = 0; i < count; ++i) {
            const json_batch_token &token = tokens[i];
            switch (token.kind) {
            case JSON_TOK_STRING:
                sum.string(token.text, token.length);
                break;
            case JSON_TOK_NUMBER:
                sum.number(json_parse_number(token.text, token.length));
                break;
            case JSON_TOK_DONE:
            case JSON_TOK_ERROR:
                if (reading_ends(parser, token.kind, layout, value_begun, name)) {
                    return sum.value();
                }
                value_begun = false;
                continue;
            default:
                sum.event(static_cast<Event>(token.kind));
                break;
            }
            value_begun = true;
        }
    }
}

class TarnelBuffer final : public Parser {
public:
    std::string name() const override { return "tarnel, buffer"; }
    std::uint64_t parse(Text text, Layout layout) override {
        json_parser parser;
        json_open_buffer(&parser, text.data, text.size);
        return checksum_of_tokens(&parser, layout, "tarnel buffer");
    }
};

class TarnelBatch final : public Parser {
public:
    std::string name() const override { return "tarnel, buffer, json_next_batch"; }
    std::uint64_t parse(Text text, Layout layout) override {
        json_parser parser;
        json_open_buffer(&parser, text.data, text.size);
        return checksum_of_batches(&parser, layout, "tarnel batch");
    }
};

// In a process with one thread; in one that has started a thread, where
// the stream is locked for every call; there with the stream held by the
// caller (flockfile) for the whole reading, as a caller that reads a stream
// in a process with threads may hold it: the lock of each call is then a
// count in the stream's recursive lock, with no atomic operation; or there
// with the stream's locking taken over by the caller (__fsetlocking), so
// that no call locks it.
enum class StreamThreads { none, started, started_and_held, started_locked_by_caller };

class TarnelStream final : public Parser {
public:
    explicit TarnelStream(StreamThreads threads) : threads_(threads) {}
    std::string name() const override {
        switch (threads_) {
        case StreamThreads::none:
            break;
        case StreamThreads::started:
            return "tarnel, FILE* (fmemopen), in a process with threads";
        case StreamThreads::started_and_held:
            return "tarnel, FILE* (fmemopen), in a process with threads, held by the caller";
        case StreamThreads::started_locked_by_caller:
            return "tarnel, FILE* (fmemopen), in a process with threads, "
                   "FSETLOCKING_BYCALLER";
        }
        return "tarnel, FILE* (fmemopen)";
    }
    bool starts_threads(Layout) const override { return threads_ != StreamThreads::none; }
    std::uint64_t parse(Text text, Layout layout) override {
        FILE *stream = fmemopen(const_cast<char *>(text.data), text.size, "r");
        if (stream == nullptr) {
            parse_failed("tarnel stream", "fmemopen failed");
        }
        const bool held = threads_ == StreamThreads::started_and_held;
        if (held) {
            flockfile(stream);
        }
        if (threads_ == StreamThreads::started_locked_by_caller) {
            __fsetlocking(stream, FSETLOCKING_BYCALLER);
        }
        json_parser parser;
        json_open_stream(&parser, stream);
        try {
            const std::uint64_t sum = checksum_of_tokens(&parser, layout, "tarnel stream");
            close_stream(stream, held);
            return sum;
        } catch (...) {
            close_stream(stream, held);
            throw;
        }
    }

private:
    static void close_stream(FILE *stream, bool held) {
        if (held) {
            funlockfile(stream);
        }
        std::fclose(stream);
    }

    StreamThreads threads_;
};

// The plainest callbacks a caller would write over bytes in memory.
struct Cursor {
    const unsigned char *next;
    const unsigned char *end;

    static int get(void *user) {
        auto *self = static_cast<Cursor *>(user);
        return self->next < self->end ? *self->next++ : -1;
    }
    static int peek(void *user) {
        auto *self = static_cast<Cursor *>(user);
        return self->next < self->end ? *self->next : -1;
    }
};

class TarnelCallbacks final : public Parser {
public:
    std::string name() const override { return "tarnel, callbacks"; }
    std::uint64_t parse(Text text, Layout layout) override {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data);
        Cursor cursor{bytes, bytes + text.size};
        json_parser parser;
        json_open_user(&parser, Cursor::get, Cursor::peek, &cursor);
        return checksum_of_tokens(&parser, layout, "tarnel callbacks");
    }
};

// Token by token, or with batched, through json_next_batch.
class TarnelReader final : public Parser {
public:
    explicit TarnelReader(bool batched) : batched_(batched) {}
    std::string name() const override {
        return batched_ ? "tarnel, block reader (64 KiB window), json_next_batch"
                        : "tarnel, block reader (64 KiB window)";
    }
    std::uint64_t parse(Text text, Layout layout) override {
        MemoryFile file{text.data, text.data + text.size};
        json_reader reader;
        json_parser parser;
        json_open_reader(&parser, &reader, MemoryFile::read, &file, window_.data(), window_.size());
        return batched_ ? checksum_of_batches(&parser, layout, "tarnel block reader batch")
                        : checksum_of_tokens(&parser, layout, "tarnel block reader");
    }

private:
    bool batched_;
    std::vector<unsigned char> window_ = std::vector<unsigned char>(reader_window);
};

// The tokens of one text as the checksum takes them: a kind with a string's
// length, and a string's offset in the copied texts or a number's bits.
struct RecordedToken {
    std::uint32_t kind;
    std::uint32_t length;
    std::uint64_t payload;
};

struct Recording {
    std::vector<RecordedToken> tokens;
    std::string strings;

    void event(Event kind) { tokens.push_back({static_cast<std::uint32_t>(kind), 0, 0}); }
    void string(const char *text, std::size_t length) {
        tokens.push_back({static_cast<std::uint32_t>(Event::string),
                          static_cast<std::uint32_t>(length), strings.size()});
        strings.append(text, length);
    }
    void number(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        tokens.push_back({static_cast<std::uint32_t>(Event::number), 0, bits});
    }
};

// Each text's tokens, recorded at its first parse, which is never timed:
// the checksums are compared before the rounds.
class Recordings {
public:
    const Recording &of(Text text, Layout layout) {
        const auto key = std::make_pair(text.data, text.size);
        const auto found = recordings_.find(key);
        if (found != recordings_.end()) {
            return found->second;
        }
        Recording &recording = recordings_[key];
        json_parser parser;
        json_open_buffer(&parser, text.data, text.size);
        read_tokens(&parser, layout, "tarnel buffer", recording);
        return recording;
    }

private:
    std::map<std::pair<const char *, std::size_t>, Recording> recordings_;
};

std::uint64_t replay_checksum(const Recording &recording) {
    const char *const strings = recording.strings.data();
    Checksum sum;
    for (const RecordedToken &token : recording.tokens) {
        switch (static_cast<Event>(token.kind)) {
        case Event::string:
            sum.string(strings + token.payload, token.length);
            break;
        case Event::number: {
            double value;
            std::memcpy(&value, &token.payload, sizeof value);
            sum.number(value);
            break;
        }
        default:
            sum.event(static_cast<Event>(token.kind));
            break;
        }
    }
    return sum.value();
}

class ChecksumLimit final : public Parser {
public:
    std::string name() const override { return "limit: checksum work alone"; }
    std::uint64_t parse(Text text, Layout layout) override {
        return replay_checksum(recordings_.of(text, layout));
    }

private:
    Recordings recordings_;
};

// Counts the calls that tarnel's callback source makes of the Cursor's
// functions.
struct CountingCursor {
    Cursor cursor;
    std::size_t gets = 0;
    std::size_t peeks = 0;

    static int get(void *user) {
        auto *self = static_cast<CountingCursor *>(user);
        ++self->gets;
        return Cursor::get(&self->cursor);
    }
    static int peek(void *user) {
        auto *self = static_cast<CountingCursor *>(user);
        ++self->peeks;
        return Cursor::peek(&self->cursor);
    }
};

// The floor under the callbacks row: as many calls of the Cursor's get and
// peek as tarnel's callback source makes over the text, in loops of their
// own in a shared library (see bench/calls.cpp), then the checksum work
// replayed. No reading of JSON that makes these calls can be faster.
class CallbackCallsLimit final : public Parser {
public:
    std::string name() const override { return "limit: the callbacks' calls and checksum work"; }
    std::uint64_t parse(Text text, Layout layout) override {
        const Calls &calls = counted(text, layout);
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data);
        Cursor cursor{bytes, bytes + text.size};
        unsigned sink = make_calls(Cursor::get, &cursor, calls.gets);
        cursor.next = bytes;
        sink += make_calls(Cursor::peek, &cursor, calls.peeks);
        sink_ = sink;
        return replay_checksum(recordings_.of(text, layout));
    }

private:
    struct Calls {
        std::size_t gets;
        std::size_t peeks;
    };

    const Calls &counted(Text text, Layout layout) {
        const auto key = std::make_pair(text.data, text.size);
        const auto found = calls_.find(key);
        if (found != calls_.end()) {
            return found->second;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data);
        CountingCursor counting{{bytes, bytes + text.size}};
        json_parser parser;
        json_open_user(&parser, CountingCursor::get, CountingCursor::peek, &counting);
        checksum_of_tokens(&parser, layout, "tarnel callbacks");
        return calls_[key] = Calls{counting.gets, counting.peeks};
    }

    unsigned volatile sink_ = 0;
    std::map<std::pair<const char *, std::size_t>, Calls> calls_;
    Recordings recordings_;
};

} // namespace

ParserList make_tarnel_parsers() {
    ParserList parsers;
    parsers.push_back(std::make_unique<TarnelBuffer>());
    parsers.push_back(std::make_unique<TarnelStream>(StreamThreads::none));
    parsers.push_back(std::make_unique<TarnelCallbacks>());
    parsers.push_back(std::make_unique<TarnelReader>(false));
    parsers.push_back(std::make_unique<TarnelBatch>());
    parsers.push_back(std::make_unique<TarnelStream>(StreamThreads::started));
    parsers.push_back(std::make_unique<TarnelReader>(true));
    parsers.push_back(std::make_unique<TarnelStream>(StreamThreads::started_and_held));
    parsers.push_back(std::make_unique<TarnelStream>(StreamThreads::started_locked_by_caller));
    return parsers;
}

std::unique_ptr<Parser> make_checksum_limit() { return std::make_unique<ChecksumLimit>(); }

std::unique_ptr<Parser> make_callback_calls_limit() {
    return std::make_unique<CallbackCallsLimit>();
}

} // namespace bench
