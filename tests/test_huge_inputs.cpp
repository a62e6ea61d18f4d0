// Sizes far beyond the documents of the other tests: ten million nested
// arrays, a string and a number of 256 MiB, an NDJSON stream of 2 GiB made
// up on the fly, and positions and lines past 4 GiB. The parser must keep
// its memory to what the input needs and count without wrapping.
#include <gtest/gtest.h>
#include <tarnel.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "trace.hpp"

namespace {

using tarnel_test::append_number;
using tarnel_test::OpenedSource;
using tarnel_test::Source;
using tarnel_test::source_name;

// Builds without optimisation or with the sanitizers run these loops about
// ten times slower; there the sizes shrink, still crossing the same buffer
// doublings, and the test that must read 4.5 GiB is skipped.
constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

constexpr bool optimized() {
#if defined(NDEBUG)
    return true;
#else
    return false;
#endif
}

constexpr bool full_size = optimized() && !sanitized();

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Peak resident size of the process so far, in KiB (the unit of ru_maxrss
// on Linux and FreeBSD).
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A callback source that makes its bytes up piece by piece as the parser
// asks for them, so that only one piece is ever in memory. The maker fills
// the next piece, or returns false at the end of the input.
template <class Maker>
class MadeUpSource {
public:
    explicit MadeUpSource(Maker maker) : maker_(std::move(maker)) {}
    MadeUpSource(const MadeUpSource &) = delete; // it points into its own piece
    MadeUpSource &operator=(const MadeUpSource &) = delete;

    void open(json_parser *parser) { json_open_user(parser, get, peek, this); }

    static int get(void *user) {
        auto *self = static_cast<MadeUpSource *>(user);
        if (self->next_ == self->end_ && !self->refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*self->next_++);
    }
    static int peek(void *user) {
        auto *self = static_cast<MadeUpSource *>(user);
        if (self->next_ == self->end_ && !self->refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*self->next_);
    }

    Maker &maker() { return maker_; }

private:
    bool refill() {
        do {
            if (ended_ || !maker_(piece_)) {
                ended_ = true;
                return false;
            }
        } while (piece_.empty());
        next_ = piece_.data();
        end_ = next_ + piece_.size();
        return true;
    }

    Maker maker_;
    std::string piece_;
    const char *next_ = nullptr;
    const char *end_ = nullptr;
    bool ended_ = false;
};

template <class Maker>
MadeUpSource<Maker> made_up(Maker maker) {
    return MadeUpSource<Maker>(std::move(maker));
}

// True when the last string or number token's text is expected.
bool text_is(const json_parser *parser, const std::string &expected) {
    std::size_t length = 0;
    const char *text = json_get_string(parser, &length);
    return length == expected.size() + 1 &&
           std::memcmp(text, expected.data(), expected.size()) == 0;
}

// One NDJSON line per value, each with a string long enough that the bytes,
// not the tokens, dominate. Lines are made in place, without allocating,
// so that the peak memory measured is the parser's.
class NdjsonLines {
public:
    explicit NdjsonLines(std::uint64_t total) : total_(total) {
        for (int i = 0; i < 16; ++i) {
            filler_ += "lorem ipsum dolor sit amet, \\\"consectetur\\\" adipiscing \\u00e9lit\\n "
                       "sed do eiusmod tempor \xc3\xa9 ";
            decoded_ += "lorem ipsum dolor sit amet, \"consectetur\" adipiscing \xc3\xa9lit\n "
                        "sed do eiusmod tempor \xc3\xa9 ";
        }
    }

    bool operator()(std::string &piece) {
        if (made_ >= total_) {
            return false;
        }
        piece.clear();
        piece += "{\"id\":";
        append_number(piece, lines_);
        piece += ",\"name\":\"user ";
        append_number(piece, lines_);
        piece += "\",\"text\":\"";
        piece += filler_;
        piece += "\",\"score\":";
        append_number(piece, lines_ % 1000);
        piece += ".25,\"tags\":[\"a\",\"b\\u00e9\"],\"ok\":true,\"none\":null}\n";
        made_ += piece.size();
        ++lines_;
        return true;
    }

    std::uint64_t lines() const { return lines_; }
    std::uint64_t bytes() const { return made_; }
    const std::string &decoded_filler() const { return decoded_; }

private:
    std::uint64_t total_;
    std::uint64_t made_ = 0;
    std::uint64_t lines_ = 0;
    std::string filler_;
    std::string decoded_;
};

// The first test of this program, so that the peak it measures is its own
// when the whole program runs at once (ctest runs each test alone).
TEST(HugeInput, TwoGiBOfNdjsonReadValueByValueInConstantMemory) {
    const std::uint64_t total = full_size ? 2 * GiB : 64 * MiB;
    const long rss_before = peak_rss_kib();
    Stopwatch clock;
    auto source = made_up(NdjsonLines(total));
    json_parser parser;
    source.open(&parser);
    static const json_token shape[] = {
        JSON_TOK_OBJECT, JSON_TOK_STRING, JSON_TOK_NUMBER, JSON_TOK_STRING,     JSON_TOK_STRING,
        JSON_TOK_STRING, JSON_TOK_STRING, JSON_TOK_STRING, JSON_TOK_NUMBER,     JSON_TOK_STRING,
        JSON_TOK_ARRAY,  JSON_TOK_STRING, JSON_TOK_STRING, JSON_TOK_ARRAY_END,  JSON_TOK_STRING,
        JSON_TOK_TRUE,   JSON_TOK_STRING, JSON_TOK_NULL,   JSON_TOK_OBJECT_END, JSON_TOK_DONE};
    const std::string &filler = source.maker().decoded_filler();
    std::string name;
    name.reserve(32);
    std::uint64_t values = 0;
    for (;; ++values) {
        json_token first = json_next(&parser);
        if (first == JSON_TOK_DONE && json_source_peek(&parser) == -1) {
            break;
        }
        name.assign("user ");
        append_number(name, values);
        for (std::size_t i = 0; i < sizeof shape / sizeof shape[0]; ++i) {
            const json_token kind = i == 0 ? first : json_next(&parser);
            ASSERT_EQ(kind, shape[i]) << "value " << values << ", token " << i << ": "
                                      << (json_get_error(&parser) ? json_get_error(&parser) : "");
            if (i == 2) {
                ASSERT_EQ(json_get_number(&parser), static_cast<double>(values));
            } else if (i == 4) {
                ASSERT_TRUE(text_is(&parser, name)) << "value " << values;
            } else if (i == 6) {
                ASSERT_TRUE(text_is(&parser, filler)) << "value " << values;
            } else if (i == 8) {
                ASSERT_EQ(json_get_number(&parser), static_cast<double>(values % 1000) + 0.25);
            }
        }
        json_reset(&parser);
    }
    EXPECT_EQ(values, source.maker().lines());
    EXPECT_EQ(json_get_position(&parser), source.maker().bytes());
    EXPECT_EQ(json_get_lineno(&parser), source.maker().lines() + 1);
    json_close(&parser);
    const long growth_kib = peak_rss_kib() - rss_before;
    EXPECT_LT(growth_kib, 32 * 1024);
    std::printf("%llu values, %llu bytes in %.2f s; peak RSS grew by %ld KiB\n",
                static_cast<unsigned long long>(values),
                static_cast<unsigned long long>(source.maker().bytes()), clock.seconds(),
                growth_kib);
}

// A literal cut into pieces: an opening, a body repeated count times (in
// batches, so that the callbacks and not the making cost), a closing.
struct RepeatedLiteral {
    std::string opening;
    std::string body;
    std::string closing;
    std::uint64_t count = 0;
    std::uint64_t bodies_made = 0;
    int stage = 0;

    bool operator()(std::string &piece) {
        constexpr std::uint64_t batch = 4096;
        switch (stage) {
        case 0:
            piece = opening;
            stage = 1;
            return true;
        case 1:
            if (bodies_made < count) {
                const std::uint64_t left = count - bodies_made;
                const std::uint64_t bodies = left < batch ? left : batch;
                piece.clear();
                for (std::uint64_t i = 0; i < bodies; ++i) {
                    piece += body;
                }
                bodies_made += bodies;
                return true;
            }
            piece = closing;
            stage = 2;
            return true;
        default:
            return false;
        }
    }
};

TEST(HugeInput, TenMillionNestedArraysNeedNoRecursionAndLinearMemory) {
    const std::size_t depth = full_size ? 10000000 : 1000000;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    Stopwatch clock;
    json_parser parser;
    json_open_buffer(&parser, text.data(), text.size());
    json_set_streaming(&parser, false);
    for (std::size_t i = 1; i <= depth; ++i) {
        ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY) << "at depth " << i;
    }
    EXPECT_EQ(json_get_depth(&parser), depth);
    // Linear in the depth: a stack that grows by a constant factor or step
    // holds the open frames and less than as many again.
    EXPECT_GE(parser.stack_capacity, depth);
    EXPECT_LE(parser.stack_capacity, 2 * depth + JSON_STACK_STEP);
    for (std::size_t i = depth; i >= 1; --i) {
        ASSERT_EQ(json_next(&parser), JSON_TOK_ARRAY_END) << "at depth " << i;
    }
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_get_position(&parser), text.size());
    json_close(&parser);

    // json_skip passes over the whole value with its two counters.
    json_open_buffer(&parser, text.data(), text.size());
    EXPECT_EQ(json_skip(&parser), JSON_TOK_ARRAY);
    EXPECT_EQ(json_get_position(&parser), text.size());
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_close(&parser);
    std::printf("%zu nested arrays read and skipped in %.2f s\n", depth, clock.seconds());
}

TEST(HugeInput, AStringOf256MiBFromACallback) {
    // Every form a string's bytes can take, the decoded text known per
    // period: plain ASCII, a one-letter escape, a \u escape, raw UTF-8, an
    // escaped quote, a surrogate pair.
    RepeatedLiteral literal{"\"",
                            "The quick brown fox jumps over the lazy dog 0123456789 \\n"
                            "\\u00e9\xe2\x82\xac\\\"\\ud83d\\ude00",
                            "\""};
    const std::string decoded = "The quick brown fox jumps over the lazy dog 0123456789 \n"
                                "\xc3\xa9\xe2\x82\xac\"\xf0\x9f\x98\x80";
    const std::uint64_t target = full_size ? 256 * MiB : 32 * MiB;
    literal.count = target / decoded.size();
    const std::uint64_t input_size = 2 + literal.count * literal.body.size();
    Stopwatch clock;
    auto source = made_up(literal);
    json_parser parser;
    source.open(&parser);
    ASSERT_EQ(json_next(&parser), JSON_TOK_STRING) << json_get_error(&parser);
    std::size_t length = 0;
    const char *text = json_get_string(&parser, &length);
    ASSERT_EQ(length, literal.count * decoded.size() + 1);
    for (std::uint64_t i = 0; i < literal.count; ++i) {
        ASSERT_EQ(std::memcmp(text + i * decoded.size(), decoded.data(), decoded.size()), 0)
            << "in period " << i;
    }
    EXPECT_EQ(text[length - 1], '\0');
    EXPECT_EQ(json_get_position(&parser), input_size);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_close(&parser);
    std::printf("a string of %llu bytes read in %.2f s\n",
                static_cast<unsigned long long>(length - 1), clock.seconds());
}

TEST(HugeInput, ANumberOf256MiBFromACallback) {
    // -1.0123456789... with a fraction of 256 MiB; the text fills the
    // buffer exactly with its NUL, once doubled up to 256 MiB.
    const std::uint64_t size = full_size ? 256 * MiB : 32 * MiB;
    const std::string digits = "0123456789";
    RepeatedLiteral literal{"-1.", digits, ""};
    const std::uint64_t fraction = size - 1 - 3; // the NUL and "-1."
    literal.count = fraction / digits.size();
    std::string tail(fraction % digits.size(), '0');
    literal.closing = tail;
    const std::uint64_t text_size = 3 + literal.count * digits.size() + tail.size();
    ASSERT_EQ(text_size + 1, size);
    Stopwatch clock;
    auto source = made_up(literal);
    json_parser parser;
    source.open(&parser);
    json_set_streaming(&parser, false);
    ASSERT_EQ(json_next(&parser), JSON_TOK_NUMBER) << json_get_error(&parser);
    std::size_t length = 0;
    const char *text = json_get_string(&parser, &length);
    ASSERT_EQ(length, text_size + 1);
    EXPECT_EQ(parser.text_capacity, size);
    EXPECT_EQ(std::memcmp(text, "-1.0123456789", 13), 0);
    EXPECT_EQ(std::memcmp(text + text_size - digits.size() - tail.size(), "0123456789", 10), 0);
    EXPECT_DOUBLE_EQ(json_get_number(&parser), -1.0123456789012345678901234567890);
    EXPECT_EQ(json_get_position(&parser), text_size);
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    json_close(&parser);
    std::printf("a number of %llu bytes read and converted in %.2f s\n",
                static_cast<unsigned long long>(text_size), clock.seconds());
}

// Four and a half GiB of input in the address space without the memory: one
// file of 1 MiB mapped over and over, each copy dropped once read past.
class RepeatedMapping {
public:
    static constexpr std::size_t chunk = 1 << 20;

    RepeatedMapping(const std::string &content, std::size_t copies)
        : copies_(copies), size_(chunk * copies) {
        file_ = std::tmpfile();
        if (file_ == nullptr || content.size() != chunk ||
            std::fwrite(content.data(), 1, chunk, file_) != chunk || std::fflush(file_) != 0) {
            return;
        }
        void *base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANON, -1, 0);
        if (base == MAP_FAILED) {
            return;
        }
        base_ = static_cast<char *>(base);
        for (std::size_t i = 0; i < copies_; ++i) {
            if (mmap(base_ + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fileno(file_),
                     0) == MAP_FAILED) {
                munmap(base_, size_);
                base_ = nullptr;
                return;
            }
        }
    }
    RepeatedMapping(const RepeatedMapping &) = delete;
    RepeatedMapping &operator=(const RepeatedMapping &) = delete;
    ~RepeatedMapping() {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    const char *data() const { return base_; }
    std::size_t size() const { return size_; }

    // Gives the copies wholly before offset back, keeping the address range
    // reserved, so that the resident size stays small.
    void release_before(std::size_t offset) {
        for (; released_ < copies_ && (released_ + 1) * chunk <= offset; ++released_) {
            mmap(base_ + released_ * chunk, chunk, PROT_NONE, MAP_PRIVATE | MAP_ANON | MAP_FIXED,
                 -1, 0);
        }
    }

private:
    std::size_t copies_;
    std::size_t size_;
    FILE *file_ = nullptr;
    char *base_ = nullptr;
    std::size_t released_ = 0;
};

TEST(HugeInput, PositionAndLinesCountPastFourGiBInABuffer) {
    if (!full_size) {
        GTEST_SKIP() << "reads 4.5 GiB; runs in the optimized build";
    }
    // Per 4 KiB block: a value, then spaces with a line feed every 64 bytes.
    constexpr std::size_t block = 4096;
    constexpr std::size_t line = 64;
    const std::string value = "[1,\"x\",{\"k\":null}]";
    std::string content;
    while (content.size() < RepeatedMapping::chunk) {
        std::string piece = value;
        piece.resize(block, ' ');
        for (std::size_t at = line - 1; at < block; at += line) {
            piece[at] = '\n';
        }
        content += piece;
    }
    const std::size_t copies = 4 * 1024 + 512;
    RepeatedMapping mapping(content, copies);
    ASSERT_NE(mapping.data(), nullptr) << "cannot map the input";
    const std::size_t blocks = mapping.size() / block;
    const std::size_t lines_per_block = block / line;
    Stopwatch clock;
    json_parser parser;
    json_open_buffer(&parser, mapping.data(), mapping.size());
    for (std::size_t i = 0; i < blocks; ++i) {
        json_token kind;
        while ((kind = json_next(&parser)) != JSON_TOK_DONE) {
            ASSERT_NE(kind, JSON_TOK_ERROR) << json_get_error(&parser) << " in block " << i;
        }
        ASSERT_EQ(json_get_position(&parser), i * block + value.size()) << "block " << i;
        ASSERT_EQ(json_get_lineno(&parser), 1 + i * lines_per_block) << "block " << i;
        json_reset(&parser);
        mapping.release_before(json_get_position(&parser));
    }
    EXPECT_EQ(json_next(&parser), JSON_TOK_DONE);
    EXPECT_EQ(json_get_position(&parser), mapping.size());
    EXPECT_EQ(json_get_lineno(&parser), 1 + blocks * lines_per_block);
    EXPECT_GT(json_get_position(&parser), std::size_t{4} * GiB);
    json_close(&parser);
    std::printf("%zu bytes, %zu lines read in %.2f s\n", mapping.size(), blocks * lines_per_block,
                clock.seconds());
}

// The stream and callback readers keep their own counts; with the record's
// counters set just below 2^32 they must carry into the upper bits.
TEST(HugeInput, StreamAndCallbackCountersCarryPastTheirLow32Bits) {
    const std::string record = "[1, \"two\"]\n  \n";
    const std::size_t value_size = record.find('\n');
    constexpr std::size_t records = 1000;
    std::string text;
    for (std::size_t i = 0; i < records; ++i) {
        text += record;
    }
    const std::size_t start = (std::size_t{1} << 32) - 7000;
    const std::size_t first_line = (std::size_t{1} << 32) - 900;
    for (Source kind : {Source::stream, Source::callback}) {
        SCOPED_TRACE(source_name(kind));
        json_parser parser;
        OpenedSource source(&parser, kind, text);
        parser.input.position = start;
        parser.lineno = first_line;
        std::size_t values = 0;
        for (;;) {
            const json_token token = json_next(&parser);
            ASSERT_NE(token, JSON_TOK_ERROR) << json_get_error(&parser);
            if (token == JSON_TOK_DONE) {
                if (json_source_peek(&parser) == -1) {
                    break;
                }
                ASSERT_EQ(json_get_position(&parser), start + values * record.size() + value_size);
                ASSERT_EQ(json_get_lineno(&parser), first_line + 2 * values);
                ++values;
                json_reset(&parser);
            }
        }
        EXPECT_EQ(values, records);
        EXPECT_EQ(json_get_position(&parser), start + text.size());
        EXPECT_EQ(json_get_lineno(&parser), first_line + 2 * records);
        EXPECT_GT(json_get_position(&parser), std::size_t{1} << 32);
        json_close(&parser);
    }
}

} // namespace
