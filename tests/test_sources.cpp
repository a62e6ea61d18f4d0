// Stream, callback and block-reader sources, and raw access to any source:
// position and line as each kind counts them, the calls a callback source
// receives, a block reader's failed reads, and reading what lies between two
// top-level values.
#include <gtest/gtest.h>
#include <tarnel.h>
#include <tarnel.hpp>

#include "reader_checks.hpp"
#include "trace.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

namespace {

using tarnel_test::all_sources;
using tarnel_test::all_variants;
using tarnel_test::OpenedSource;
using tarnel_test::OpenedVariant;
using tarnel_test::ReaderBytes;
using tarnel_test::ReaderShape;
using tarnel_test::Source;
using tarnel_test::token_name;
using tarnel_test::Variant;

// One call on an open parser and what must hold after it.
enum class Op { next, reset, get, peek };

struct Step {
    Op op;
    int result;           // token or byte; ignored for reset
    std::size_t position; // json_get_position afterwards
    std::size_t line;     // json_get_lineno afterwards
    const char *message;  // json_get_error afterwards, or null when none
};

std::string describe_result(Op op, int result) {
    if (op == Op::next) {
        return token_name(static_cast<json_token>(result));
    }
    return std::to_string(result);
}

void run_steps(json_parser *parser, const std::vector<Step> &steps, const std::string &label) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        int result = 0;
        switch (step.op) {
        case Op::next:
            result = json_next(parser);
            break;
        case Op::reset:
            json_reset(parser);
            break;
        case Op::get:
            result = json_source_get(parser);
            break;
        case Op::peek:
            result = json_source_peek(parser);
            break;
        }
        const std::string where = label + ", step " + std::to_string(i + 1);
        if (step.op != Op::reset) {
            EXPECT_EQ(describe_result(step.op, result), describe_result(step.op, step.result))
                << where;
        }
        EXPECT_EQ(json_get_position(parser), step.position) << where;
        EXPECT_EQ(json_get_lineno(parser), step.line) << where;
        const char *message = json_get_error(parser);
        EXPECT_STREQ(message != nullptr ? message : "(none)",
                     step.message != nullptr ? step.message : "(none)")
            << where;
    }
}

// Runs the steps over the bytes from every source kind that can carry them
// and every variant of them.
void run_steps_on_every_source(const std::string &bytes, bool streaming,
                               const std::vector<Step> &steps) {
    for (Source kind : all_sources) {
        if (!tarnel_test::can_carry(kind, bytes)) {
            continue;
        }
        json_parser parser;
        OpenedSource source(&parser, kind, bytes);
        json_set_streaming(&parser, streaming);
        run_steps(&parser, steps,
                  tarnel_test::printable(bytes) + " from " + tarnel_test::source_name(kind));
        json_close(&parser);
    }
    for (Variant variant : all_variants) {
        json_parser parser;
        OpenedVariant source(&parser, variant, bytes);
        json_set_streaming(&parser, streaming);
        run_steps(&parser, steps,
                  tarnel_test::printable(bytes) + " from " + tarnel_test::variant_name(variant));
        json_close(&parser);
    }
}

constexpr int end = -1;

struct StepsCase {
    const char *bytes;
    std::size_t length;
    bool streaming;
    std::vector<Step> steps;
};

// Peeks move nothing; a get that finds the end moves nothing; the byte 0xFF
// is 255; a line feed taken raw counts a line. The same for every kind.
const StepsCase raw_access_cases[] = {
    {"a\xff\xc3\n",
     4,
     true,
     {{Op::peek, 'a', 0, 1, nullptr},
      {Op::peek, 'a', 0, 1, nullptr},
      {Op::get, 'a', 1, 1, nullptr},
      {Op::peek, 255, 1, 1, nullptr},
      {Op::get, 255, 2, 1, nullptr},
      {Op::peek, 0xc3, 2, 1, nullptr},
      {Op::get, 0xc3, 3, 1, nullptr},
      {Op::peek, '\n', 3, 1, nullptr},
      {Op::get, '\n', 4, 2, nullptr},
      {Op::peek, end, 4, 2, nullptr},
      {Op::get, end, 4, 2, nullptr},
      {Op::peek, end, 4, 2, nullptr},
      {Op::get, end, 4, 2, nullptr}}},
    {"", 0, true, {{Op::peek, end, 0, 1, nullptr}, {Op::get, end, 0, 1, nullptr}}},
    // Raw access works after an error too, and sees the unconsumed bytes.
    {"[x]",
     3,
     true,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_ERROR, 2, 1, "unexpected byte 'x' in value"},
      {Op::peek, ']', 2, 1, "unexpected byte 'x' in value"},
      {Op::get, ']', 3, 1, "unexpected byte 'x' in value"}}},
};

TEST(Sources, RawAccessOnEveryKind) {
    for (const StepsCase &test : raw_access_cases) {
        run_steps_on_every_source(std::string(test.bytes, test.length), test.streaming, test.steps);
    }
}

// A line feed taken with json_source_get is counted there and never seen by
// the tokenizer; one that the tokenizer skips is counted by it; one that the
// end-of-text check consumes with streaming off is not counted.
const StepsCase line_cases[] = {
    {"[1]\n\n[2]",
     8,
     true,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
      {Op::next, JSON_TOK_DONE, 3, 1, nullptr},
      {Op::peek, '\n', 3, 1, nullptr},
      {Op::get, '\n', 4, 2, nullptr},
      {Op::peek, '\n', 4, 2, nullptr},
      {Op::reset, 0, 4, 2, nullptr},
      {Op::next, JSON_TOK_ARRAY, 6, 3, nullptr},
      {Op::next, JSON_TOK_NUMBER, 7, 3, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 8, 3, nullptr},
      {Op::next, JSON_TOK_DONE, 8, 3, nullptr},
      {Op::reset, 0, 8, 3, nullptr},
      {Op::next, JSON_TOK_DONE, 8, 3, nullptr}}},
    {"[1]\n\n",
     5,
     false,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
      {Op::get, '\n', 4, 2, nullptr},
      {Op::next, JSON_TOK_DONE, 5, 2, nullptr},
      {Op::get, end, 5, 2, nullptr}}},
};

TEST(Sources, LineFeedsTakenRawCountOnce) {
    for (const StepsCase &test : line_cases) {
        run_steps_on_every_source(std::string(test.bytes, test.length), test.streaming, test.steps);
    }
}

// With streaming on, json_next stops after a value without reading on, so
// the caller sees the byte right after it.
const StepsCase between_values_cases[] = {
    {"[1]\n[2]",
     7,
     true,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
      {Op::next, JSON_TOK_DONE, 3, 1, nullptr},
      {Op::peek, '\n', 3, 1, nullptr},
      {Op::get, '\n', 4, 2, nullptr},
      {Op::reset, 0, 4, 2, nullptr},
      {Op::next, JSON_TOK_ARRAY, 5, 2, nullptr},
      {Op::next, JSON_TOK_NUMBER, 6, 2, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 7, 2, nullptr},
      {Op::next, JSON_TOK_DONE, 7, 2, nullptr}}},
    // The number's end was only peeked: the space is still there.
    {"12 x",
     4,
     true,
     {{Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_DONE, 2, 1, nullptr},
      {Op::peek, ' ', 2, 1, nullptr},
      {Op::get, ' ', 3, 1, nullptr},
      {Op::peek, 'x', 3, 1, nullptr},
      {Op::reset, 0, 3, 1, nullptr},
      {Op::next, JSON_TOK_ERROR, 4, 1, "unexpected byte 'x' in value"}}},
};

TEST(Sources, ReadingBetweenTopLevelValues) {
    for (const StepsCase &test : between_values_cases) {
        run_steps_on_every_source(std::string(test.bytes, test.length), test.streaming, test.steps);
    }
}

// A temporary file stream holding the given bytes, closed when it goes away.
class TemporaryStream {
public:
    explicit TemporaryStream(const std::string &bytes) : stream_(std::tmpfile()) {
        if (stream_ != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream_);
            std::rewind(stream_);
        }
    }
    TemporaryStream(const TemporaryStream &) = delete;
    TemporaryStream &operator=(const TemporaryStream &) = delete;
    ~TemporaryStream() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
    }
    FILE *get() const { return stream_; }

private:
    FILE *stream_;
};

// Position counts what this parser took from the stream: not what the
// caller read before the open or in between, not the file offset.
TEST(Sources, StreamPositionCountsFromTheOpen) {
    TemporaryStream stream("ab[1] 7 x");
    ASSERT_NE(stream.get(), nullptr);
    ASSERT_EQ(std::fgetc(stream.get()), 'a');
    ASSERT_EQ(std::fgetc(stream.get()), 'b');
    json_parser parser;
    json_open_stream(&parser, stream.get());
    run_steps(&parser,
              {{Op::peek, '[', 0, 1, nullptr},
               {Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
               {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
               {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
               {Op::next, JSON_TOK_DONE, 3, 1, nullptr}},
              "stream read twice before the open");
    ASSERT_EQ(std::fgetc(stream.get()), ' ') << "the caller reads on from the stream itself";
    run_steps(&parser,
              {{Op::reset, 0, 3, 1, nullptr},
               {Op::next, JSON_TOK_NUMBER, 4, 1, nullptr},
               {Op::next, JSON_TOK_DONE, 4, 1, nullptr}},
              "stream read by the caller in between");
    json_close(&parser);
    // The space after the 7 was only peeked: pushed back, it is read again.
    EXPECT_EQ(std::fgetc(stream.get()), ' ');
    EXPECT_EQ(std::fgetc(stream.get()), 'x');
}

// A stream that another thread holds (flockfile) keeps a call waiting until
// that thread lets it go, so that no read of that thread falls among the
// call's: the first call, which fills the stream's buffer through the
// stream, and a later one, which reads the filled buffer in place.
TEST(Sources, StreamHeldByAnotherThreadIsWaitedFor) {
    TemporaryStream stream("[1, 2]");
    ASSERT_NE(stream.get(), nullptr);
    json_parser parser;
    json_open_stream(&parser, stream.get());
    for (const json_token expected : {JSON_TOK_ARRAY, JSON_TOK_NUMBER, JSON_TOK_NUMBER}) {
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
        std::thread holder([&] {
            flockfile(stream.get());
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            released = true;
            funlockfile(stream.get());
        });
        while (!holding) {
            std::this_thread::yield();
        }
        EXPECT_EQ(json_next(&parser), expected);
        EXPECT_TRUE(released) << "the call read the stream while another thread held it";
        holder.join();
    }
    json_close(&parser);
}

#if defined(__GLIBC__)
// A stream whose locking its caller took over (FSETLOCKING_BYCALLER) is read
// as glibc's own calls read it then, without its lock: every kind of call
// goes through while another thread holds the stream. A call that waited for
// the lock would wait until the holder gives up.
TEST(Sources, StreamLockedByItsCallerIsReadWhileAnotherThreadHoldsIt) {
    TemporaryStream stream("[1, [2, 3], \"x\", 4] ");
    ASSERT_NE(stream.get(), nullptr);
    ASSERT_EQ(__fsetlocking(stream.get(), FSETLOCKING_BYCALLER), FSETLOCKING_INTERNAL);
    std::mutex mutex;
    std::condition_variable calls_done;
    bool done = false;
    bool gave_up = false;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        flockfile(stream.get());
        holding = true;
        std::unique_lock<std::mutex> lock(mutex);
        gave_up = !calls_done.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        funlockfile(stream.get());
    });
    while (!holding) {
        std::this_thread::yield();
    }
    json_parser parser;
    json_open_stream(&parser, stream.get());
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_peek(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_skip(&parser), JSON_TOK_ARRAY);
    json_batch_token tokens[3];
    EXPECT_EQ(json_next_batch(&parser, tokens, 3), 3u);
    EXPECT_EQ(json_source_get(&parser), ' ');
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_close(&parser);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    calls_done.notify_one();
    holder.join();
    EXPECT_FALSE(gave_up) << "a call waited for the lock of a stream that its caller locks";
}
#endif

// A caller may hold the stream (flockfile) across its calls, which makes each
// call's own lock a nested one: every kind of call reads on, and leaves the
// stream held by the caller, so that another thread cannot take it until the
// caller lets it go.
TEST(Sources, StreamHeldByTheCallersThreadStaysHeld) {
    TemporaryStream stream("[1, [2, 3], \"x\", 4] ");
    ASSERT_NE(stream.get(), nullptr);
    const auto other_thread_takes_it = [&stream] {
        bool took = false;
        std::thread other([&] {
            took = ftrylockfile(stream.get()) == 0;
            if (took) {
                funlockfile(stream.get());
            }
        });
        other.join();
        return took;
    };
    ASSERT_TRUE(other_thread_takes_it()) << "the process has a thread from here on";
    flockfile(stream.get());
    json_parser parser;
    json_open_stream(&parser, stream.get());
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    EXPECT_FALSE(other_thread_takes_it()) << "after json_next";
    EXPECT_EQ(json_peek(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_skip(&parser), JSON_TOK_ARRAY);
    EXPECT_FALSE(other_thread_takes_it()) << "after json_skip";
    json_batch_token tokens[3];
    ASSERT_EQ(json_next_batch(&parser, tokens, 3), 3u);
    EXPECT_EQ(tokens[0].kind, JSON_TOK_STRING);
    EXPECT_EQ(tokens[1].kind, JSON_TOK_NUMBER);
    EXPECT_EQ(tokens[2].kind, JSON_TOK_ARRAY_END);
    EXPECT_FALSE(other_thread_takes_it()) << "after json_next_batch";
    EXPECT_EQ(json_source_get(&parser), ' ');
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_FALSE(other_thread_takes_it()) << "after the document's end";
    json_close(&parser);
    funlockfile(stream.get());
    EXPECT_TRUE(other_thread_takes_it()) << "once the caller lets it go";
}

// A callback source over a script of what get returns, -1 included where
// the source ends for a while; peek tells what the next get returns. Every
// call is written down, so that a test sees exactly the calls made.
class ScriptedSource {
public:
    explicit ScriptedSource(std::vector<int> script) : script_(std::move(script)) {}

    void open(json_parser *parser) { json_open_user(parser, get, peek, this); }

    // The calls since the last take, as "g'1' p'2' g-1", or "(none)".
    std::string take_calls() {
        std::string calls = calls_.empty() ? "(none)" : calls_;
        calls_.clear();
        return calls;
    }

private:
    static int get(void *user) {
        auto *self = static_cast<ScriptedSource *>(user);
        const int c = self->next_ < self->script_.size() ? self->script_[self->next_++] : end;
        self->record('g', c);
        return c;
    }
    static int peek(void *user) {
        auto *self = static_cast<ScriptedSource *>(user);
        const int c = self->next_ < self->script_.size() ? self->script_[self->next_] : end;
        self->record('p', c);
        return c;
    }
    void record(char call, int c) {
        if (!calls_.empty()) {
            calls_ += ' ';
        }
        calls_ += call;
        if (c == end) {
            calls_ += "-1";
            return;
        }
        calls_ += '\'';
        calls_ += tarnel_test::printable(std::string(1, static_cast<char>(c)));
        calls_ += '\'';
    }

    std::vector<int> script_;
    std::size_t next_ = 0;
    std::string calls_;
};

std::vector<int> script_of(const std::string &bytes) {
    std::vector<int> script;
    for (char c : bytes) {
        script.push_back(static_cast<unsigned char>(c));
    }
    return script;
}

// A get that returns -1 counts nothing, and the bytes after it count again.
TEST(Sources, CallbackEndInTheMiddleCountsNothing) {
    ScriptedSource source({'[', '1', ']', end, '[', '2', ']', 'a', end, 'b'});
    json_parser parser;
    source.open(&parser);
    run_steps(&parser,
              {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
               {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
               {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
               {Op::next, JSON_TOK_DONE, 3, 1, nullptr}},
              "first value");
    source.take_calls();
    run_steps(&parser, {{Op::reset, 0, 3, 1, nullptr}, {Op::next, JSON_TOK_DONE, 3, 1, nullptr}},
              "the end in the middle");
    EXPECT_EQ(source.take_calls(), "g-1");
    run_steps(&parser,
              {{Op::reset, 0, 3, 1, nullptr},
               {Op::next, JSON_TOK_ARRAY, 4, 1, nullptr},
               {Op::next, JSON_TOK_NUMBER, 5, 1, nullptr},
               {Op::next, JSON_TOK_ARRAY_END, 6, 1, nullptr},
               {Op::next, JSON_TOK_DONE, 6, 1, nullptr},
               {Op::get, 'a', 7, 1, nullptr},
               {Op::peek, end, 7, 1, nullptr},
               {Op::get, end, 7, 1, nullptr},
               {Op::peek, 'b', 7, 1, nullptr},
               {Op::get, 'b', 8, 1, nullptr}},
              "after the end in the middle");
    json_close(&parser);
}

// The calls json_next makes on a callback source are those of the
// algorithms, one for one: a caller can observe every one of them.
struct CallsCase {
    const char *input;
    bool streaming;
    const char *ops;   // n json_next, p json_peek, r json_reset, s json_skip
    const char *calls; // per op, separated by " | "
};

const CallsCase calls_cases[] = {
    // The number lexer peeks to see whether digits follow, again inside the
    // digit run, after it, and once for the fraction or exponent.
    {"12", true, "nn", R"(g'1' p'2' p'2' g'2' p-1 p-1 | (none))"},
    {"12", false, "nn", R"(g'1' p'2' p'2' g'2' p-1 p-1 | p-1)"},
    {"-0.5 ", false, "nn", R"(g'-' g'0' p'.' g'.' p'5' g'5' p' ' p' ' | p' ' g' ' p-1)"},
    // Without a fraction the exponent test still peeks once more.
    {"1e5", false, "nn", R"(g'1' p'e' p'e' p'e' g'e' p'5' p'5' g'5' p-1 | p-1)"},
    {"0E+1", true, "n", R"(g'0' p'E' p'E' g'E' p'+' g'+' p'1' g'1' p-1)"},
    {R"({"k":1})", true, "nnnnn", R"(g'{' | g'"' g'k' g'"' | g':' g'1' p'}' p'}' | g'}' | (none))"},
    {R"([true, "a"])", true, "nnnnn",
     R"(g'[' | g't' g'r' g'u' g'e' | g',' g' ' g'"' g'a' g'"' | g']' | (none))"},
    // Strings take every byte with get, escapes and UTF-8 sequences too.
    {"\"\\u00e9\xc3\xa9\\n\"", true, "n",
     R"(g'"' g'\x5c' g'u' g'0' g'0' g'e' g'9' g'\xc3' g'\xa9' g'\x5c' g'n' g'"')"},
    // After an error nothing is read; a peek reads once for both calls.
    {"[x,", true, "nnn", R"(g'[' | g'x' | (none))"},
    {"[1]", true, "ppn", R"(g'[' | (none) | (none))"},
    // At the end, each json_next after a reset asks once more.
    {"1", true, "nnrnrn", R"(g'1' p-1 p-1 | (none) | (none) | g-1 | (none) | g-1)"},
    {"\n\t\r 1", true, "n", R"(g'\x0a' g'\x09' g'\x0d' g' ' g'1' p-1 p-1)"},
    {"[[1],2]", true, "sn", R"(g'[' g'[' g'1' p']' p']' g']' g',' g'2' p']' p']' g']' | (none))"},
};

TEST(Sources, CallbackSeesExactlyTheCallsOfTheAlgorithms) {
    for (const CallsCase &test : calls_cases) {
        ScriptedSource source(script_of(test.input));
        json_parser parser;
        source.open(&parser);
        json_set_streaming(&parser, test.streaming);
        std::string calls;
        for (const char *op = test.ops; *op != '\0'; ++op) {
            switch (*op) {
            case 'n':
                json_next(&parser);
                break;
            case 'p':
                json_peek(&parser);
                break;
            case 'r':
                json_reset(&parser);
                break;
            case 's':
                json_skip(&parser);
                break;
            default:
                FAIL() << "unknown op " << *op;
            }
            calls += (calls.empty() ? "" : " | ") + source.take_calls();
        }
        EXPECT_EQ(calls, test.calls) << tarnel_test::printable(test.input) << ", streaming "
                                     << (test.streaming ? "on" : "off") << ", ops " << test.ops;
        json_close(&parser);
    }
}

// A callback source over a script, like ScriptedSource, that writes down
// every call with its answer and the position and line the record shows at
// that moment, which a caller's function may read; and checks that the
// position is then the count of bytes that its gets have given.
class WatchedSource {
public:
    explicit WatchedSource(std::vector<int> script) : script_(std::move(script)) {}

    // Opens over the library's own adapters, or over adapters of the test's
    // that call the functions as the library's do; the library reads the
    // latter through the record's get and peek, a byte at a time.
    void open(json_parser *parser, bool own_adapters) {
        parser_ = parser;
        json_open_user(parser, get, peek, this);
        if (own_adapters) {
            parser->input.get = forward_get;
            parser->input.peek = forward_peek;
        }
    }

    const std::string &calls() const { return calls_; }
    std::size_t wrong_positions() const { return wrong_positions_; }

private:
    static int forward_get(json_input *input) {
        const int c = input->source.user_get(input->source.user);
        if (c != end) {
            ++input->position;
        }
        return c;
    }
    static int forward_peek(json_input *input) {
        return input->source.user_peek(input->source.user);
    }

    static int get(void *user) {
        auto *self = static_cast<WatchedSource *>(user);
        const int c = self->next_ < self->script_.size() ? self->script_[self->next_++] : end;
        self->record('g', c);
        self->taken_ += c != end ? 1 : 0;
        return c;
    }
    static int peek(void *user) {
        auto *self = static_cast<WatchedSource *>(user);
        const int c = self->next_ < self->script_.size() ? self->script_[self->next_] : end;
        self->record('p', c);
        return c;
    }
    void record(char call, int c) {
        const std::size_t position = json_get_position(parser_);
        wrong_positions_ += position != taken_ ? 1 : 0;
        calls_ += call;
        calls_ += std::to_string(c) + '@' + std::to_string(position) + ':' +
                  std::to_string(json_get_lineno(parser_)) + '\n';
    }

    std::vector<int> script_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    json_parser *parser_ = nullptr;
    std::string calls_;
    std::size_t wrong_positions_ = 0;
};

// Bytes as a callback may give them: as they are, high bytes in signed form,
// or with a bit above the low 8 (which every reader drops).
enum class Form { plain, signed_high, wide };

std::vector<int> script_in_form(const std::string &bytes, Form form) {
    std::vector<int> script;
    for (char c : bytes) {
        const int byte = static_cast<unsigned char>(c);
        if (form == Form::signed_high && byte >= 0x80 && byte <= 0xFE) {
            script.push_back(byte - 256);
        } else {
            script.push_back(form == Form::wide ? byte + 256 : byte);
        }
    }
    return script;
}

// The inputs of the loops that the callback source runs on its own: runs of
// whitespace, strings of plain bytes and UTF-8 sequences (also where the
// text's room ends in or just before one, and malformed, cut short or
// invalid ones), digits that fill the text's room, keywords, and the errors
// and ends of input inside each.
std::vector<std::vector<int>> callback_loop_scripts() {
    std::vector<std::string> inputs = {
        " \n\t\r [ 1 ,\n\n  22 , \t-0.5e+12 ]\r\n {\"a\" : [ true , null ] }  7 ",
        "\"plain \u00e9\\n \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xed\x9f\xbf \xf4\x8f\xbf\xbf\"",
        "\"\xc3(\" \"\xe2\x82(\" \"\xf0\x9f\x98(\" \"\xe0\x9f\x80\" \"\xed\xa0\x80\"",
        "\"\xf0\x8f\x80\x80\" \"\xf4\x90\x80\x80\" \"\xc0\x80\" \"\x80\" \"\xf5\x80\"",
        "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xf1\x80\x80\x80\xf3\xbf\xbf\xbf\" \"\xe2(\x80\"",
        "\"\xf2(\x80\x80\" \"\xf2\x80(\x80\" \"\xf2\x80\x80(\" \"\xf0(\x80\x80\"",
        "\"a\x01\" \"tab\there\" \"\xe2\x82",
        "\"\xf0\x9f",
        "\"\xf2(",
        "\"cut",
        "true false null [tru] nulx [falsE] t\xe2\x82 fa",
        "[12",
        "-",
        "1.",
        "1e+",
        "[" + std::string(1500, '7') + ", -" + std::string(1100, '3') + "." +
            std::string(1030, '4') + "e-" + std::string(1030, '5') + "]",
        "\"" + std::string(2100, 'p') + "\"",
    };
    for (std::size_t before = 1017; before <= 1024; ++before) {
        for (const char *piece :
             {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x82(", "\\n"}) {
            inputs.push_back("\"" + std::string(before, 'r') + piece + "tail\"");
        }
    }
    std::vector<std::vector<int>> scripts;
    for (const std::string &input : inputs) {
        for (Form form : {Form::plain, Form::signed_high, Form::wide}) {
            scripts.push_back(script_in_form(input, form));
        }
    }
    // Every high byte as a lead, with second bytes at the edges of every
    // lead's range, and later bytes that fit or do not.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int second : {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0}) {
            for (const char *rest : {"\x80\x80", "\x80(", "(\x80"}) {
                const std::string input = std::string("\"") + static_cast<char>(lead) +
                                          static_cast<char>(second) + rest + " tail\"";
                scripts.push_back(script_in_form(input, Form::plain));
            }
        }
    }
    // The end of input for a while, inside whitespace, a string, a UTF-8
    // sequence and digits.
    std::vector<int> ends = script_of("[ \"ab");
    for (const std::vector<int> &part :
         {std::vector<int>{end}, script_of(" \xe2\x82"), std::vector<int>{end},
          script_of("\xac\" 12"), std::vector<int>{end}, script_of("34 \n"), std::vector<int>{end},
          script_of("\n 5]")}) {
        ends.insert(ends.end(), part.begin(), part.end());
    }
    scripts.push_back(ends);
    return scripts;
}

// The callback source's own loops make exactly the calls that the byte
// loops over the record's get and peek make, each call seeing the same
// position and line, and give the same tokens, texts, errors, positions
// and lines.
TEST(Sources, CallbackLoopsMakeTheCallsOfTheRecordsGetAndPeek) {
    std::size_t calls = 0;
    for (const std::vector<int> &script : callback_loop_scripts()) {
        for (bool streaming : {true, false}) {
            std::string seen[2];
            for (bool own_adapters : {false, true}) {
                WatchedSource source(script);
                json_parser parser;
                source.open(&parser, own_adapters);
                const std::string trace = tarnel_test::trace_parser(&parser, streaming);
                json_close(&parser);
                EXPECT_EQ(source.wrong_positions(), 0u) << "own adapters " << own_adapters;
                seen[own_adapters ? 1 : 0] = trace + source.calls();
                calls += source.calls().size();
            }
            EXPECT_EQ(tarnel_test::first_difference("the record's get and peek", seen[1],
                                                    "the callback loops", seen[0]),
                      "")
                << "streaming " << streaming << ", script of " << script.size();
        }
    }
    EXPECT_GT(calls, 100000u);
}

// The user pointer is passed as given, null included: these callbacks give
// other bytes when they receive anything else.
int get_if_null(void *user) { return user == nullptr ? 'n' : '?'; }
int peek_if_null(void *user) { return user == nullptr ? 'p' : '?'; }

TEST(Sources, NullUserPointerReachesBothCallbacks) {
    json_parser parser;
    json_open_user(&parser, get_if_null, peek_if_null, nullptr);
    run_steps(&parser,
              {{Op::peek, 'p', 0, 1, nullptr},
               {Op::get, 'n', 1, 1, nullptr},
               {Op::next, JSON_TOK_ERROR, 3, 1, "expected 'u' instead of byte 'n'"}},
              "null user pointer");
    json_close(&parser);
}

// Inputs whose reads fail at every offset: every kind of token, escapes
// and UTF-8 sequences, numbers ending the input, values one after another,
// and errors.
const char *const read_error_inputs[] = {
    ("{\"a\": [1, -2.5e3, true, false, null, \"x\\u00e9\\ud83d\\ude00y\", "
     "\"\\u00e9\xc3\xa9\xf0\x9f\x98\x80\"]}"),
    "[1]\n{\"b\": 2}\n 3 \"s\" 12",
    "12 ",
    " \n\t[[], {}] ",
    "[1, 2",
    // Reads that fail while an error is recorded, which keeps its message.
    "<.> [1] x",
};

const ReaderShape read_error_shapes[] = {
    {1, false, 0, -1},
    {7, false, 0, -5},
    {7, true, 0, -1},
    {64, true, 0, -1},
};

// Wherever the read fails, the tokens before are the buffer's and the next
// is JSON_TOK_ERROR with "read error" at that byte, not the end of the text.
TEST(Reader, ReadErrorsAtEveryOffset) {
    std::size_t failed_reads = 0;
    std::size_t runs = 0;
    for (const char *input : read_error_inputs) {
        const std::string bytes = input;
        for (bool streaming : {true, false}) {
            const std::string reference = tarnel_test::trace(Source::buffer, bytes, streaming);
            for (ReaderShape shape : read_error_shapes) {
                for (std::size_t at = 0; at <= bytes.size(); ++at) {
                    shape.fail_at = at;
                    const tarnel_test::ReadErrorResult result =
                        tarnel_test::check_read_error(bytes, shape, streaming, reference);
                    EXPECT_EQ(result.fault, "");
                    failed_reads += result.failed_read ? 1 : 0;
                    ++runs;
                }
            }
        }
    }
    // Each parse reads to the end of its input, so each meets its failure.
    EXPECT_EQ(failed_reads, runs);
}

// Compares two readings of every failing-reader case (each input, with
// streaming on and off, each shape, the read failing at each byte): the
// trace that read(parser, 0) gives of the bytes with the one that read(parser,
// 1) gives, both over a parser opened on the failing reader.
template <class Read>
void compare_over_failing_readers(const char *first, const char *second, Read read) {
    for (const char *input : read_error_inputs) {
        const std::string bytes = input;
        for (bool streaming : {true, false}) {
            for (ReaderShape shape : read_error_shapes) {
                for (std::size_t at = 0; at <= bytes.size(); ++at) {
                    shape.fail_at = at;
                    std::string traces[2];
                    for (int reading = 0; reading < 2; ++reading) {
                        json_parser parser;
                        ReaderBytes source(bytes, shape);
                        source.open(&parser);
                        json_set_streaming(&parser, streaming);
                        traces[reading] = read(&parser, streaming, reading);
                        json_close(&parser);
                    }
                    EXPECT_EQ(tarnel_test::first_difference(first, traces[0], second, traces[1]),
                              "")
                        << "window " << shape.window << ", read failing at " << at << ", streaming "
                        << streaming << ", input: " << tarnel_test::printable(bytes);
                }
            }
        }
    }
}

// A batch meets a failed read where json_next meets it: the token it was
// read for is JSON_TOK_ERROR in both, in batches of every size.
TEST(Reader, BatchesMeetReadErrorsAsJsonNextDoes) {
    const tarnel_test::BatchPlan plan{{1, 3, 64}, false};
    compare_over_failing_readers(
        "json_next", "batch", [&](json_parser *parser, bool streaming, int reading) {
            return tarnel_test::trace_groups(parser, streaming, plan, reading == 1);
        });
}

// For trace_skips: json_skip rather than json_skip_until.
constexpr json_token skip_one = static_cast<json_token>(0);

// Each skip's answer and the parser after it, after lead tokens read with
// json_next, the parser reset after JSON_TOK_DONE and JSON_TOK_ERROR as the
// traces reset it; with by_next, the skips are their models over json_next.
std::string trace_skips(json_parser *parser, bool streaming, int lead, json_token until,
                        bool by_next) {
    std::string out;
    for (int i = 0; i < lead; ++i) {
        out += tarnel_test::token_name(json_next(parser));
        out += '\n';
    }
    std::size_t errors = 0;
    for (int call = 0; call < 64; ++call) {
        json_token token;
        if (until == skip_one) {
            token = by_next ? tarnel_test::skip_by_next(parser) : json_skip(parser);
        } else {
            token = by_next ? tarnel_test::skip_until_by_next(parser, until)
                            : json_skip_until(parser, until);
        }
        out += tarnel_test::token_name(token);
        out += '\n';
        tarnel_test::append_state(out, parser);
        if (!tarnel_test::reset_to_read_on(parser, token, streaming, errors,
                                           tarnel_test::TraceLimits())) {
            break;
        }
    }
    return out;
}

// A skip meets a failed read where json_next meets it: a value that the
// failed read ends, or the end of the text behind it, is an error, never
// the kind asked for nor JSON_TOK_DONE. From the start, and from inside a
// container.
TEST(Reader, SkipsMeetReadErrorsAsJsonNextDoes) {
    const json_token untils[] = {skip_one,        JSON_TOK_NUMBER,    JSON_TOK_STRING,
                                 JSON_TOK_TRUE,   JSON_TOK_NULL,      JSON_TOK_ARRAY,
                                 JSON_TOK_OBJECT, JSON_TOK_ARRAY_END, JSON_TOK_OBJECT_END};
    for (const json_token until : untils) {
        for (const int lead : {0, 3}) {
            SCOPED_TRACE("skipping until " + std::string(tarnel_test::token_name(until)) +
                         " after " + std::to_string(lead) + " tokens");
            compare_over_failing_readers("over json_next", "the skip",
                                         [&](json_parser *parser, bool streaming, int reading) {
                                             return trace_skips(parser, streaming, lead, until,
                                                                reading == 0);
                                         });
        }
    }
}

// A pretty-printer's output: at each depth an object whose members are a
// number, a string, an empty array and an array that holds the next depth.
void write_nested(std::string &out, int depth, int deepest, const std::string &unit,
                  const std::string &line_end) {
    const auto new_line = [&](int indent) {
        out += line_end;
        for (int i = 0; i < indent; ++i) {
            out += unit;
        }
    };
    out += '{';
    for (const char *member : {"\"n\": 1,", "\"s\": \"x\",", "\"e\": []"}) {
        new_line(depth + 1);
        out += member;
    }
    if (depth < deepest) {
        out += ',';
        new_line(depth + 1);
        out += "\"next\": [";
        new_line(depth + 2);
        write_nested(out, depth + 2, deepest, unit, line_end);
        new_line(depth + 1);
        out += ']';
    }
    new_line(depth);
    out += '}';
}

// Indented documents: pretty-printed at several units and line ends, nested
// deeper than the depths whose widths a held reader keeps apart, with lines
// wider than it takes; and lines whose indentation is not what the lines
// before taught: a width that changes, a blank line, whitespace after the
// indentation, a line feed first, a byte that is no token after it.
std::vector<std::string> indented_documents() {
    std::vector<std::string> documents;
    for (const char *unit : {"  ", "    ", "\t"}) {
        for (const char *line_end : {"\n", "\r\n"}) {
            std::string document;
            write_nested(document, 0, 40, unit, line_end);
            documents.push_back(document);
        }
    }
    std::string widths = "[";
    for (std::size_t width = 28; width <= 34; ++width) {
        widths += "\n" + std::string(width, ' ') + std::to_string(width) + ",";
    }
    documents.push_back(widths + "\n  0\n]");
    const char *const written[] = {
        "{\n  \"a\": 1,\n    \"b\": 2,\n \"c\": [\n1,\n        2\n]\n}",
        "[\n  1,\n\n  2,\n  \t \n  3,\n  \r\n  4\n  ]",
        "\n  [1,\n  2]\n",
        "[\n  1,\n  x\n]",
        "{\n  \"a\" 1\n}",
        "[\n  1\n  2\n]",
        "[\n  \x01\n]",
        "{\n  \"a\": 1\n}\n{\n  \"a\": [\n    2\n  ]\n}\n",
    };
    // Blanks after each, so that every line has the bytes in view that a
    // held reader looks at.
    for (const char *document : written) {
        documents.push_back(document + std::string(40, ' '));
    }
    return documents;
}

// Batches and skips read indented lines as json_next reads them, over every
// source: the same tokens, texts, positions and line numbers.
TEST(HeldReaders, IndentedLinesReadAsJsonNextReadsThem) {
    const std::vector<std::string> documents = indented_documents();
    for (const std::string &document : documents) {
        for (bool streaming : {true, false}) {
            EXPECT_EQ(tarnel_test::compare_batches(document, streaming), "");
        }
    }
    const json_token untils[] = {skip_one, JSON_TOK_NUMBER, JSON_TOK_ARRAY_END,
                                 JSON_TOK_OBJECT_END};
    for (const std::string &document : documents) {
        for (const json_token until : untils) {
            for (const int lead : {0, 3}) {
                for (bool streaming : {true, false}) {
                    const auto compare = [&](const char *where, auto open) {
                        std::string traces[2];
                        for (int reading = 0; reading < 2; ++reading) {
                            json_parser parser;
                            const auto source = open(&parser);
                            json_set_streaming(&parser, streaming);
                            traces[reading] =
                                trace_skips(&parser, streaming, lead, until, reading == 0);
                            json_close(&parser);
                        }
                        EXPECT_EQ(tarnel_test::first_difference("over json_next", traces[0], where,
                                                                traces[1]),
                                  "")
                            << "skipping until " << tarnel_test::token_name(until) << " after "
                            << lead << " tokens, streaming " << streaming << ", input "
                            << tarnel_test::printable(document);
                    };
                    for (const tarnel_test::Source kind : all_sources) {
                        compare(tarnel_test::source_name(kind), [&](json_parser *parser) {
                            return std::make_unique<OpenedSource>(parser, kind, document);
                        });
                    }
                    for (const tarnel_test::Variant variant : all_variants) {
                        compare(tarnel_test::variant_name(variant), [&](json_parser *parser) {
                            return std::make_unique<OpenedVariant>(parser, variant, document);
                        });
                    }
                    compare("a reader's 4 KiB window", [&](json_parser *parser) {
                        auto reader = std::make_unique<ReaderBytes>(
                            document, ReaderShape{4096, false, tarnel_test::never, 0});
                        reader->open(parser);
                        return reader;
                    });
                }
            }
        }
    }
}

// Member names of every length that a block holds and past it, plain,
// with a high byte or an escape, skipped over a buffer from the start and
// from inside, against the same skips over json_next.
TEST(HeldReaders, NamesOfEveryLengthSkipAsJsonNextReadsThem) {
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::string plain = "\"" + std::string(length, 'n') + "\"";
        const std::string high = "\"\xC3\xA9" + std::string(length, 'h') + "\"";
        const std::string escaped = "\"\\t" + std::string(length, 'e') + "\"";
        const std::string document = "[{" + plain + ":1," + high + ":{" + plain + ":[" + plain +
                                     "]}," + escaped + ":{" + plain + ":true}},{" + plain +
                                     ":null}]";
        for (const int lead : {0, 2, 3}) {
            for (bool streaming : {true, false}) {
                std::string traces[2];
                for (int reading = 0; reading < 2; ++reading) {
                    json_parser parser;
                    OpenedSource source(&parser, tarnel_test::Source::buffer, document);
                    json_set_streaming(&parser, streaming);
                    traces[reading] = trace_skips(&parser, streaming, lead, skip_one, reading == 0);
                    json_close(&parser);
                }
                EXPECT_EQ(tarnel_test::first_difference("over json_next", traces[0], "json_skip",
                                                        traces[1]),
                          "")
                    << "after " << lead << " tokens, input " << tarnel_test::printable(document);
            }
        }
    }
}

// A parser over a reader, and the reader with what its read function saw.
struct OpenedReader {
    OpenedReader(json_parser *parser, const std::string &bytes, ReaderShape shape)
        : source(bytes, shape) {
        source.open(parser);
    }
    ReaderBytes source;
};

// Where a read fails, the token it was read for is an error, never the
// number, the end of the value or JSON_TOK_DONE that the end of the text
// would give; it stays an error after json_reset, and raw access meets it
// too.
struct ReadErrorStepsCase {
    const char *bytes;
    bool streaming;
    std::size_t fail_at;
    std::vector<Step> steps;
};

const char read_error[] = "read error";

const ReadErrorStepsCase read_error_steps_cases[] = {
    {"12 ",
     true,
     2,
     {{Op::next, JSON_TOK_ERROR, 2, 1, read_error},
      {Op::peek, end, 2, 1, read_error},
      {Op::reset, 0, 2, 1, nullptr},
      {Op::next, JSON_TOK_ERROR, 2, 1, read_error}}},
    {"[1]\n",
     false,
     4,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
      {Op::next, JSON_TOK_ERROR, 4, 1, read_error}}},
    {"[1]\n\n[2]",
     true,
     4,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ARRAY_END, 3, 1, nullptr},
      {Op::next, JSON_TOK_DONE, 3, 1, nullptr},
      {Op::get, '\n', 4, 2, nullptr},
      {Op::peek, end, 4, 2, read_error},
      {Op::get, end, 4, 2, read_error},
      {Op::reset, 0, 4, 2, nullptr},
      {Op::next, JSON_TOK_ERROR, 4, 2, read_error}}},
    {" ", true, 1, {{Op::next, JSON_TOK_ERROR, 1, 1, read_error}}},
    {"\"ab", true, 2, {{Op::next, JSON_TOK_ERROR, 2, 1, read_error}}},
    // A short document is another error.
    {"\"ab", true, 100, {{Op::next, JSON_TOK_ERROR, 3, 1, "unterminated string literal"}}},
    {"[1",
     true,
     100,
     {{Op::next, JSON_TOK_ARRAY, 1, 1, nullptr},
      {Op::next, JSON_TOK_NUMBER, 2, 1, nullptr},
      {Op::next, JSON_TOK_ERROR, 2, 1, "unexpected end of text"}}},
};

TEST(Reader, FailedReadIsAnErrorOfItsOwn) {
    for (const ReadErrorStepsCase &test : read_error_steps_cases) {
        for (std::size_t window : {1, 3, 64}) {
            json_parser parser;
            OpenedReader reader(&parser, test.bytes, {window, false, test.fail_at, -1});
            json_set_streaming(&parser, test.streaming);
            run_steps(&parser, test.steps,
                      tarnel_test::printable(test.bytes) + ", window " + std::to_string(window) +
                          ", read failing at " + std::to_string(test.fail_at));
            json_close(&parser);
        }
    }
}

// The record tells what ended the reading: the end (0) or the failed read's
// own value; and read is never called again once it gave no bytes.
TEST(Reader, RecordKeepsWhatReadReturned) {
    const struct {
        std::size_t fail_at;
        std::ptrdiff_t error;
        std::ptrdiff_t last_read;
    } cases[] = {{tarnel_test::never, 0, 0}, {3, -1, -1}, {3, -104, -104}, {0, -2, -2}};
    for (const auto &test : cases) {
        json_parser parser;
        OpenedReader reader(&parser, "[1, 2]", {2, false, test.fail_at, test.error});
        EXPECT_FALSE(reader.source.reader().ended);
        json_skip(&parser);
        for (int i = 0; i < 3; ++i) {
            json_next(&parser);
            json_source_peek(&parser);
            json_reset(&parser);
        }
        EXPECT_TRUE(reader.source.reader().ended);
        EXPECT_EQ(reader.source.reader().last_read, test.last_read);
        EXPECT_EQ(reader.source.reads_after_end(), 0u);
        json_close(&parser);
    }
}

// A read function that claims more bytes than the window holds.
std::ptrdiff_t read_too_much(void *, void *buffer, std::size_t size) {
    std::memset(buffer, ' ', size);
    return static_cast<std::ptrdiff_t>(size + 1);
}

TEST(Reader, ReadBeyondTheWindowIsAnError) {
    unsigned char window[4];
    json_reader reader;
    json_parser parser;
    json_open_reader(&parser, &reader, read_too_much, nullptr, window, sizeof window);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ERROR);
    EXPECT_STREQ(json_get_error(&parser), "read error");
    EXPECT_EQ(reader.last_read, 5);
    EXPECT_TRUE(reader.ended);
    EXPECT_EQ(json_get_position(&parser), 0u);
    json_close(&parser);
}

// The reader's window is filled only when the parser has taken all of it,
// with the whole window asked for each time, and handed over as given.
struct WindowSpy {
    const char *text = "";
    std::size_t next = 0;
    std::vector<std::size_t> sizes;
    void *window = nullptr;
    bool other_buffer = false;
    void *user_seen = nullptr;

    static std::ptrdiff_t read(void *user, void *buffer, std::size_t size) {
        auto *self = static_cast<WindowSpy *>(user);
        self->sizes.push_back(size);
        self->other_buffer |= buffer != self->window;
        const std::size_t left = std::strlen(self->text + self->next);
        const std::size_t length = left < size ? left : size;
        std::memcpy(buffer, self->text + self->next, length);
        self->next += length;
        return static_cast<std::ptrdiff_t>(length);
    }
};

TEST(Reader, ReadsFillTheCallersWindow) {
    WindowSpy spy;
    spy.text = "[10, 20]";
    unsigned char window[3];
    spy.window = window;
    json_reader reader;
    json_parser parser;
    json_open_reader(&parser, &reader, WindowSpy::read, &spy, window, sizeof window);
    EXPECT_TRUE(spy.sizes.empty()) << "the open reads nothing";
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(spy.sizes.size(), 1u);
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_get_number(&parser), 10.0);
    EXPECT_EQ(reader.next, 0u) << "the comma is in the second window";
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER);
    EXPECT_EQ(json_next(&parser), JSON_TOK_ARRAY_END);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_get_position(&parser), 8u);
    EXPECT_EQ(spy.sizes, std::vector<std::size_t>({3, 3, 3}));
    EXPECT_FALSE(spy.other_buffer);
    json_close(&parser);
}

// The parser finds its reader through the record's input, so a record
// copied elsewhere (as the C++ wrapper moves it) reads on, and a failed
// read is recorded in the copy.
TEST(Reader, ParserRecordMovesAsPlainBytes) {
    json_parser first;
    OpenedReader reader(&first, "[1, 2, 3", {2, false, 7, -1});
    EXPECT_EQ(json_next(&first), JSON_TOK_ARRAY);
    EXPECT_EQ(json_next(&first), JSON_TOK_NUMBER);
    json_parser moved;
    std::memcpy(&moved, &first, sizeof moved);
    std::memset(&first, 0, sizeof first);
    EXPECT_EQ(json_next(&moved), JSON_TOK_NUMBER);
    EXPECT_EQ(json_get_number(&moved), 2.0);
    EXPECT_EQ(json_next(&moved), JSON_TOK_ERROR);
    EXPECT_STREQ(json_get_error(&moved), "read error");
    EXPECT_EQ(json_get_position(&moved), 7u);
    json_close(&moved);
}

// The C++ parser opens over a block reader too, and keeps reading it
// after a move.
TEST(Reader, CppParserOverABlockReader) {
    WindowSpy spy;
    spy.text = "{\"k\": [7, \"text\"]}";
    unsigned char window[5];
    spy.window = window;
    json_reader reader;
    tarnel::parser first(reader, WindowSpy::read, &spy, window, sizeof window);
    EXPECT_EQ(first.next(), tarnel::token::object);
    tarnel::parser moved(std::move(first));
    std::string seen;
    for (tarnel::token kind : moved.tokens()) {
        if (kind == tarnel::token::string || kind == tarnel::token::number) {
            seen += std::string(moved.text()) + ";";
        }
    }
    EXPECT_EQ(seen, "k;7;text;");
    EXPECT_EQ(moved.position(), std::strlen(spy.text));
    EXPECT_FALSE(spy.other_buffer);
}

} // namespace
