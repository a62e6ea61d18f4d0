// The C++ wrapper: every way of opening reads the same tokens, moves keep a
// parser working, and integer conversion is exact or says why not.
#include <tarnel.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory_resource>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using tarnel::integer_error;
using tarnel::token;

// A document that exercises every token kind, a NUL inside a string, a
// number kept as text and a second line.
const std::string document = "{\"a\\u0000b\":[1.50,-7,true,false,null],\n\"c\":{}}";

// A byte source object over a string, counting how often it is destroyed.
struct counted_source {
    // The text is taken by value and moved in, so the source owns its bytes and the string it was
    // built from may go away while a parser still reads.
    std::string bytes;
    // Index of the next byte to hand out. It equals bytes.size() at the end and is not advanced
    // beyond that.
    std::size_t next = 0;
    // The counter belongs to the test and must outlive the source, because the destructor writes
    // through this pointer. Null means this object no longer counts.
    int *destroyed = nullptr;

    counted_source(std::string text, int *counter) : bytes(std::move(text)), destroyed(counter) {}
    // The read position moves along with the bytes, so a source moved after some reads goes on at
    // the same byte.
    counted_source(counted_source &&other) noexcept
        : bytes(std::move(other.bytes)), next(other.next), destroyed(other.destroyed) {
        other.destroyed = nullptr; // only the last owner counts
    }
    counted_source(const counted_source &) = delete;
    ~counted_source() {
        if (destroyed != nullptr) {
            ++*destroyed;
        }
    }
    // The cast to unsigned char keeps data apart from the end mark: a byte 0xFF comes out as 255,
    // where a signed char would give -1 and look like the end. A NUL byte comes out as 0.
    int get() { return next < bytes.size() ? static_cast<unsigned char>(bytes[next++]) : -1; }
    int peek() const { return next < bytes.size() ? static_cast<unsigned char>(bytes[next]) : -1; }
};

// Every observable of every token: kind, text, depth, line.
std::string describe(tarnel::parser &p) {
    // Reads the parser until done or error, so the parser has nothing left to give afterwards. Two
    // sources are compared by comparing these strings.
    std::string out;
    for (;;) {
        const token kind = p.next();
        out += tarnel::to_string(kind);
        // Text is added only for the kinds that have one, because text() still holds the last
        // string or number after a keyword or a bracket.
        if (kind == token::string || kind == token::number) {
            out += '(';
            out += p.text();
            out += ')';
        }
        // Depth and line are taken after next(), so they show the state behind the token: an
        // opening bracket already counts as entered and a closing one as left. The last array_end
        // of the document is therefore d1 and not d2.
        out += " d" + std::to_string(p.depth()) + " L" + std::to_string(p.line()) + '\n';
        if (kind == token::done || kind == token::error) {
            return out;
        }
    }
}

// The caller must close the stream, which also deletes the temporary file. The rewind puts the
// position back at the first byte, and C requires such a repositioning between writing and reading
// the same stream.
FILE *stream_over(const std::string &bytes) {
    FILE *stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

TEST(CppParser, ReadsTheTokensOfTheDocument) {
    tarnel::parser p{std::string_view(document)};
    // The NUL is appended as a single char, since a NUL inside the literal would end the
    // std::string built from it. The expected name is thus three bytes: a, NUL, b.
    const std::string expected = std::string("object d1 L1\nstring(a") + '\0' +
                                 "b) d1 L1\narray d2 L1\nnumber(1.50) d2 L1\nnumber(-7) d2 L1\n"
                                 "true d2 L1\nfalse d2 L1\nnull d2 L1\narray_end d1 L1\n"
                                 "string(c) d1 L2\nobject d2 L2\nobject_end d1 L2\n"
                                 "object_end d0 L2\ndone d0 L2\n";
    EXPECT_EQ(describe(p), expected);
    EXPECT_FALSE(p.error().has_value());
    EXPECT_EQ(p.position(), document.size());
}

TEST(CppParser, EverySourceKindReadsTheSame) {
    tarnel::parser reference{std::string_view(document)};
    const std::string expected = describe(reference);

    // This pair is compared with each other and not with expected, because it reads a different
    // text.
    const std::string no_nul = "[\"x\",{\"k\":[2]},3e1]";
    tarnel::parser from_string(no_nul.c_str());
    tarnel::parser from_view{std::string_view(no_nul)};
    EXPECT_EQ(describe(from_string), describe(from_view));

    tarnel::parser from_bytes(document.data(), document.size());
    EXPECT_EQ(describe(from_bytes), expected);

    // The inner scope ends the parser before the stream is used again, so the fgetc below also
    // shows that the destructor did not close it. The parser has read the whole document by then,
    // which is why EOF is the right answer.
    FILE *stream = stream_over(document);
    {
        tarnel::parser from_stream(stream);
        EXPECT_EQ(describe(from_stream), expected);
    }
    EXPECT_EQ(std::fgetc(stream), EOF) << "the stream stays open and the caller's";
    std::fclose(stream);

    // Declared before the parser so that it is destroyed after it; the source inside the parser
    // increments it on destruction.
    int destroyed = 0;
    tarnel::parser from_object(counted_source(document, &destroyed));
    EXPECT_EQ(describe(from_object), expected);

    std::size_t next = 0;
    // Both branches of the conditional become int, so bytes come out as 0 to 255 and -1 stays
    // distinct as the end.
    auto byte_at = [&](std::size_t i) {
        return i < document.size() ? static_cast<unsigned char>(document[i]) : -1;
    };
    // The first callable consumes and the second only looks. They share next by reference, so a
    // look after a read sees the following byte, and next++ passes the old index on before it
    // advances.
    tarnel::parser from_callables([&] { return next < document.size() ? byte_at(next++) : -1; },
                                  [&] { return byte_at(next); });
    EXPECT_EQ(describe(from_callables), expected);
}

// A stream buffer that hands out its bytes a few at a time, so that the
// parser reads across refills, and counts them.
class trickle_buffer : public std::streambuf {
public:
    // The step must be at least 1. With 0 each refill would make an empty get area, and next_
    // would never reach the end.
    explicit trickle_buffer(std::string bytes, std::size_t step)
        : bytes_(std::move(bytes)), step_(step) {}
    std::size_t refills = 0;

protected:
    // The stream library calls this when the get area is used up. It must return the current byte
    // without consuming it, so setg leaves the read pointer on that byte.
    int_type underflow() override {
        if (next_ == bytes_.size()) {
            return traits_type::eof();
        }
        // The last piece may be shorter: 46 bytes with a step of 3 give fifteen pieces of three
        // and one of a single byte.
        const std::size_t count = std::min(step_, bytes_.size() - next_);
        // The get area points straight into bytes_, so that string must not be changed or
        // reallocated while the stream is being read.
        char *start = &bytes_[next_];
        setg(start, start, start + count);
        next_ += count;
        // Counted only after the end check, so asking again at the end adds nothing.
        ++refills;
        return traits_type::to_int_type(*start);
    }

private:
    std::string bytes_;
    std::size_t step_;
    std::size_t next_ = 0;
};

TEST(CppParser, ReadsAnIstreamThroughItsBuffer) {
    tarnel::parser reference{std::string_view(document)};
    const std::string expected = describe(reference);

    std::istringstream text_stream(document + "\nrest");
    {
        tarnel::parser from_stream(text_stream);
        EXPECT_EQ(describe(from_stream), expected);
    }
    // These iterators read the raw buffer and do not skip white space. Formatted extraction would
    // drop the newline and hide whether the parser had consumed it.
    const std::string rest{std::istreambuf_iterator<char>(text_stream),
                           std::istreambuf_iterator<char>()};
    EXPECT_EQ(rest, "\nrest") << "the stream stays the caller's, just after the value";

    trickle_buffer trickle(document, 3);
    std::istream trickle_stream(&trickle);
    tarnel::parser from_trickle(trickle_stream);
    EXPECT_EQ(describe(from_trickle), expected);
    // This is the size divided by three and rounded up: (46 + 2) / 3 = 16.
    EXPECT_EQ(trickle.refills, (document.size() + 2) / 3)
        << "every byte came through the buffer once";

    std::ifstream missing("/nonexistent/tarnel.json");
    tarnel::parser from_missing(missing);
    EXPECT_EQ(from_missing.next(), token::done) << "a stream that failed to open reads as empty";

    // Here rdbuf() is null, unlike the failed ifstream above, which still has a buffer that is
    // merely not open. Both must end as empty input.
    std::istream no_buffer(nullptr);
    tarnel::parser from_nothing(no_buffer);
    EXPECT_EQ(from_nothing.next(), token::done);

    std::istringstream moved_stream("[1, 2]");
    tarnel::parser first(moved_stream);
    ASSERT_EQ(first.next(), token::array);
    // The move happens inside an open array, so the new parser must take over the nesting as well
    // as the stream to read the 1 as an element.
    tarnel::parser second(std::move(first));
    EXPECT_EQ(second.next(), token::number);
    EXPECT_EQ(second.integer<int>().value, 1);
    EXPECT_EQ(first.next(), token::done);
}

TEST(CppParser, MovesKeepReadingAndTheSourceDiesOnce) {
    int destroyed = 0;
    {
        tarnel::parser first(counted_source("[\"one\",\"two\",\"three\"]", &destroyed));
        ASSERT_EQ(first.next(), token::array);
        ASSERT_EQ(first.next(), token::string);

        tarnel::parser second(std::move(first));
        EXPECT_EQ(second.text(), "one") << "the text buffer moved along";
        EXPECT_EQ(first.next(), token::done) << "moved-from parser reads no input";
        EXPECT_EQ(second.next(), token::string);
        EXPECT_EQ(second.text(), "two");

        int other_destroyed = 0;
        // This parser holds a live source of its own, so the assignment has something to release.
        // The counter is compared right after that; the vector below adds to it again without a
        // further check.
        tarnel::parser third(counted_source("[0]", &other_destroyed));
        ASSERT_EQ(third.next(), token::array);
        third = std::move(second);
        EXPECT_EQ(other_destroyed, 1) << "assignment released the old source";
        // The first source has now passed through three parsers, yet none of the emptied ones has
        // counted, because each move cleared the pointer it left behind.
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(third.next(), token::string);
        EXPECT_EQ(third.text(), "three");
        EXPECT_EQ(third.next(), token::array_end);
        EXPECT_EQ(third.next(), token::done);

        // Nothing is reserved, so the elements move while each is already inside its array. The
        // second loop then shows that every one still finds its own number.
        std::vector<tarnel::parser> many;
        for (int i = 0; i < 20; ++i) { // growth moves every element
            many.emplace_back(counted_source("[" + std::to_string(i) + "]", &other_destroyed));
            ASSERT_EQ(many.back().next(), token::array);
        }
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(many[i].next(), token::number);
            EXPECT_EQ(many[i].integer<int>().value, i);
        }
    }
    // Checked outside the scope, once each parser that held the source is gone. A 0 would mean a
    // leak, and a 2 that a moved-from source had counted too.
    EXPECT_EQ(destroyed, 1);
}

TEST(CppParser, ErrorsAreReportedAndResetClearsThem) {
    tarnel::parser p{std::string_view("[1,\n]")};
    EXPECT_EQ(p.next(), token::array);
    EXPECT_EQ(p.next(), token::number);
    EXPECT_FALSE(p.error());
    EXPECT_EQ(p.next(), token::error);
    ASSERT_TRUE(p.error());
    EXPECT_EQ(*p.error(), "unexpected byte ']' in value");
    EXPECT_EQ(p.line(), 2u);
    EXPECT_EQ(p.position(), 5u);
    EXPECT_EQ(p.next(), token::error) << "errors are sticky";
    p.reset();
    EXPECT_FALSE(p.error());
    // The offending bracket was the last byte and is already consumed, so after the reset there is
    // no input left and the answer is done.
    EXPECT_EQ(p.next(), token::done);
}

TEST(CppParser, TokenRangeStopsAtDoneOrError) {
    tarnel::parser good{std::string_view("[1,[true]] {\"k\":null}")};
    std::vector<token> seen;
    // The range covers one value and holds back the closing done, so six tokens are seen. The
    // second value needs the reset below before a new loop can reach it.
    for (token t : good.tokens()) {
        seen.push_back(t);
    }
    EXPECT_EQ(seen, (std::vector<token>{token::array, token::number, token::array, token::true_,
                                        token::array_end, token::array_end}));
    EXPECT_FALSE(good.error());
    good.reset();
    seen.clear();
    for (token t : good.tokens()) {
        seen.push_back(t);
    }
    EXPECT_EQ(seen,
              (std::vector<token>{token::object, token::string, token::null, token::object_end}));
    good.reset();
    EXPECT_EQ(good.tokens().begin(), good.tokens().end()) << "no third value";

    // The loop gives the array and the 1 and then simply ends. A failed value looks like a
    // finished one from inside the loop, so callers have to check error() afterwards.
    tarnel::parser bad{std::string_view("[1,x]")};
    std::size_t count = 0;
    for (token t : bad.tokens()) {
        EXPECT_NE(t, token::error);
        ++count;
    }
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(bad.error());
}

// What a loop over the batched range sees: one line per token.
template <std::size_t capacity>
std::string batched_loop(tarnel::parser &p) {
    std::string seen;
    // The kind is written as its integer value, and the text, the name flag and the number come
    // from the batch token, not from the parser.
    for (const tarnel::batch_token &t : tarnel::batched_tokens<capacity>(p)) {
        seen += std::to_string(static_cast<int>(t.kind)) + (t.name ? " name " : " ") +
                std::string(t.text) +
                (t.kind == token::number ? " " + std::to_string(t.number()) : "") + "\n";
    }
    return seen;
}

TEST(CppParser, BatchedRangeGivesTheTokensOfTheValueOneByOne) {
    // This hides the document at the top of the file. The escape in it decodes to a real newline,
    // so one expected entry spans two lines.
    const std::string_view document("{\"a\":[1.5,\"x\\ny\",true,-2e1],\"b\":{}} [3]");
    std::string expected;
    {
        tarnel::parser p{document};
        // The plain token loop builds the reference. It takes a string for a member name when the
        // context's count is odd: a is 1, its array 2, b is 3. The test does not look at the
        // container's kind, so a string inside an array must stay at an even place, as the second
        // element is here.
        for (token t : p.tokens()) {
            expected += std::to_string(static_cast<int>(t)) +
                        (t == token::string && p.context().count % 2 == 1 ? " name " : " ") +
                        (t == token::string || t == token::number ? std::string(p.text()) : "") +
                        (t == token::number ? " " + std::to_string(p.number()) : "") + "\n";
        }
    }
    // A fixed excerpt guards the reference itself, since two loops that were wrong in the same way
    // would still agree. std::to_string writes a double with six decimals, hence 1.500000.
    EXPECT_NE(expected.find("3 \n7 name a\n5 \n8 1.5 1.500000\n7 x\ny\n"), std::string::npos)
        << expected;
    for (int run = 0; run < 3; ++run) {
        tarnel::parser p{document};
        // The capacity is a template argument and cannot come from the loop variable. The value
        // has 12 tokens, so 1 and 3 need several batches while 64 has room to spare.
        const std::string seen = run == 0   ? batched_loop<1>(p)
                                 : run == 1 ? batched_loop<3>(p)
                                            : batched_loop<64>(p);
        EXPECT_EQ(seen, expected) << run;
        EXPECT_FALSE(p.error());
        // Even with room left in a batch, the range must not read into the next value. If it did,
        // the [3] would be lost or cut here.
        p.reset();
        EXPECT_EQ(batched_loop<2>(p), "5 \n8 3 3.000000\n6 \n") << "the next value";
    }
    tarnel::parser bad{std::string_view("[1,x]")};
    // The tokens before the error are still delivered, although the error turns up while the same
    // batch has room for more.
    EXPECT_EQ(batched_loop<64>(bad), "5 \n8 1 1.000000\n");
    EXPECT_TRUE(bad.error());
}

TEST(CppParser, NavigationPeekAndRawAccess) {
    tarnel::parser p{std::string_view("{\"skip\":[1,{\"x\":[2]}],\"keep\":3}\n[4]")};
    EXPECT_EQ(p.next(), token::object);
    EXPECT_EQ(p.context().kind, token::object);
    // On a single-token item skip() acts like next() and returns the name. The second call passes
    // the whole array, nested object included, and returns the kind of what it skipped.
    EXPECT_EQ(p.skip(), token::string);
    EXPECT_EQ(p.skip(), token::array);
    EXPECT_EQ(p.peek(), token::string);
    EXPECT_EQ(p.depth(), 1u);
    EXPECT_EQ(p.next(), token::string);
    EXPECT_EQ(p.text(), "keep");
    // Names and values are counted together: skip is 1, its array 2 and keep 3.
    EXPECT_EQ(p.context().count, 3u);
    EXPECT_EQ(p.skip_until(token::object_end), token::object_end);
    // At the top level no container is open, and the context says so with the kind done.
    EXPECT_EQ(p.context().kind, token::done);
    EXPECT_EQ(p.next(), token::done);
    // The done token leaves the byte after the value unread, so a caller can deal with separators
    // itself. Reading it through source_get() still counts lines, which takes line() from 1 to 2.
    EXPECT_EQ(p.source_peek(), '\n');
    EXPECT_EQ(p.source_get(), '\n');
    EXPECT_EQ(p.line(), 2u);
    p.reset();
    EXPECT_EQ(p.next(), token::array);
    EXPECT_EQ(p.next(), token::number);
    EXPECT_DOUBLE_EQ(p.number(), 4.0);
}

TEST(CppParser, SingleValueModeAndAllocator) {
    tarnel::parser p{std::string_view("1 2")};
    // With streaming on, the 2 would be a further value reached by reset(). With it off, only
    // white space may follow the first value.
    p.set_streaming(false);
    EXPECT_EQ(p.next(), token::number);
    EXPECT_EQ(p.next(), token::error);
    EXPECT_EQ(*p.error(), "expected end of text instead of byte '2'");

    tarnel::parser starved{std::string_view("\"text\"")};
    // Set before anything is read, so the memory needed for the string's text is refused and
    // next() reports an error. The free function can be empty because nothing was ever handed out.
    const json_memory_funcs failing = {[](std::size_t) -> void * { return nullptr; },
                                       [](void *, std::size_t) -> void * { return nullptr; },
                                       [](void *) {}};
    starved.set_allocator(failing);
    EXPECT_EQ(starved.next(), token::error);
    EXPECT_EQ(*starved.error(), "out of memory");
}

template <class T>
void expect_integer(const char *text, T value) {
    const auto result = tarnel::to_integer<T>(text);
    EXPECT_TRUE(result.ok()) << text;
    EXPECT_EQ(result.error, integer_error::none) << text;
    EXPECT_EQ(result.value, value) << text;
}

template <class T>
void expect_refused(const char *text, integer_error error) {
    const auto result = tarnel::to_integer<T>(text);
    EXPECT_FALSE(result) << text;
    EXPECT_EQ(result.error, error) << text;
    // A refused conversion leaves the value at zero, so a caller who ignores the error gets no
    // half-converted digits.
    EXPECT_EQ(result.value, T(0)) << text;
}

TEST(CppInteger, Int64Bounds) {
    using limits = std::numeric_limits<std::int64_t>;
    expect_integer<std::int64_t>("-1", -1);
    expect_integer<std::int64_t>("0", 0);
    expect_integer<std::int64_t>("-0", 0);
    expect_integer<std::int64_t>("9223372036854775807", limits::max());
    expect_integer<std::int64_t>("-9223372036854775808", limits::min());
    expect_refused<std::int64_t>("9223372036854775808", integer_error::out_of_range);
    expect_refused<std::int64_t>("-9223372036854775809", integer_error::out_of_range);
    // This is 2^64, which wraps to 0 in 64-bit arithmetic. A check of the final result alone would
    // take it for a valid zero.
    expect_refused<std::int64_t>("18446744073709551616", integer_error::out_of_range);
}

TEST(CppInteger, UInt64Bounds) {
    using limits = std::numeric_limits<std::uint64_t>;
    expect_integer<std::uint64_t>("18446744073709551615", limits::max());
    expect_integer<std::uint64_t>("0", 0);
    expect_integer<std::uint64_t>("-0", 0);
    // 10^19 is above the signed maximum of about 9.2 * 10^18 but below the unsigned one of about
    // 1.8 * 10^19. The same text is refused for int64_t further down.
    expect_integer<std::uint64_t>("1e19", 10000000000000000000u);
    expect_refused<std::uint64_t>("18446744073709551616", integer_error::out_of_range);
    expect_refused<std::uint64_t>("1e20", integer_error::out_of_range);
    expect_refused<std::uint64_t>("-1", integer_error::out_of_range);
    // Ten times the maximum: the digits fit until the last one, whose multiplication by ten
    // overflows.
    expect_refused<std::uint64_t>("184467440737095516150", integer_error::out_of_range);
}

TEST(CppInteger, SmallTypes) {
    expect_integer<std::int8_t>("-128", -128);
    expect_integer<std::int8_t>("127", 127);
    expect_refused<std::int8_t>("128", integer_error::out_of_range);
    expect_refused<std::int8_t>("-129", integer_error::out_of_range);
    expect_integer<std::uint8_t>("255", 255);
    // Cut to eight bits, 256 would be 0, so the range has to be checked before narrowing.
    expect_refused<std::uint8_t>("256", integer_error::out_of_range);
    expect_integer<std::int16_t>("-32768", -32768);
    expect_refused<std::uint16_t>("65536", integer_error::out_of_range);
    expect_integer<std::int32_t>("-2147483648", std::numeric_limits<std::int32_t>::min());
    expect_refused<std::int32_t>("2147483648", integer_error::out_of_range);
    expect_integer<unsigned long long>("4294967296", 4294967296ull);
    // char is treated as a small integer: the text is the number 65, not the character '6'.
    expect_integer<char>("65", 'A');
}

// An integer is a value, not a spelling: fractions and exponents that
// leave a whole number convert; anything left over is refused.
TEST(CppInteger, ExponentsAndFractionsByValue) {
    expect_integer<int>("1.0", 1);
    expect_integer<int>("1e2", 100);
    expect_integer<int>("1E+2", 100);
    expect_integer<int>("1.5e1", 15);
    // Trailing zeros of the digits make up for a negative exponent: 100e-2 is 1, while 1e-1 below
    // leaves a fraction.
    expect_integer<int>("100e-2", 1);
    expect_integer<int>("0.001e3", 1);
    expect_integer<int>("-2.50e1", -25);
    // A zero stays zero under any exponent, even one too long for a 64-bit integer. With a nonzero
    // digit the same kind of exponent decides the error: not_integer when negative, out_of_range
    // when positive.
    expect_integer<int>("0e-999999999999999999999999", 0);
    expect_integer<int>("0.0e99999", 0);
    // The range is judged after the exponent is applied: 10^40 does not fit, but 10^40 * 10^-39 =
    // 10 does. The next case is the reverse, a 1 in the 301st decimal place moved up to the units.
    expect_integer<std::int64_t>(("1" + std::string(40, '0') + "e-39").c_str(), 10);
    expect_integer<std::uint64_t>(("0." + std::string(300, '0') + "1e301").c_str(), 1);
    expect_refused<int>("1.5", integer_error::not_integer);
    expect_refused<int>("1e-1", integer_error::not_integer);
    expect_refused<int>("0.1", integer_error::not_integer);
    expect_refused<int>("123456789e-9", integer_error::not_integer);
    expect_refused<int>("1e-99999999999999999999999", integer_error::not_integer);
    expect_refused<int>("1e99999999999999999999999", integer_error::out_of_range);
    expect_refused<std::int64_t>("1e19", integer_error::out_of_range);
    // Moving the point 18 places gives a whole number one below the minimum, so the error is the
    // range and not a fraction.
    expect_refused<std::int64_t>("-9.223372036854775809e18", integer_error::out_of_range);
    expect_integer<std::int64_t>("-9.223372036854775808e18",
                                 std::numeric_limits<std::int64_t>::min());
}

TEST(CppInteger, TextsOutsideTheGrammar) {
    // The whole text must be one JSON number. strtod would take several of these, such as +1, .5,
    // 0x10, the leading space and Infinity, so it cannot serve as the check.
    for (const char *text : {"", "-", "+1", "01", "1.", ".5", "1e", "1e+", "0x10", " 1", "1 ",
                             "1.0.0", "--1", "Infinity", "NaN", "1f", "abc"}) {
        expect_refused<int>(text, integer_error::not_a_number);
    }
}

TEST(CppInteger, ConvertsTheLastNumberOfAParser) {
    tarnel::parser p{std::string_view("[18446744073709551615, 1.0, 2.5, -3]")};
    ASSERT_EQ(p.next(), token::array);
    ASSERT_EQ(p.next(), token::number);
    EXPECT_EQ(p.integer<std::uint64_t>().value, std::numeric_limits<std::uint64_t>::max());
    // A refused conversion does not use up the number: the text stays, and the same token can be
    // tried again with another type.
    EXPECT_EQ(p.integer<std::int64_t>().error, integer_error::out_of_range);
    EXPECT_EQ(p.text(), "18446744073709551615") << "the text keeps every digit";
    EXPECT_EQ(p.number(), 18446744073709551616.0) << "a double rounds it up to 2^64";
    ASSERT_EQ(p.next(), token::number);
    EXPECT_EQ(p.integer<int>().value, 1);
    ASSERT_EQ(p.next(), token::number);
    EXPECT_EQ(p.integer<int>().error, integer_error::not_integer);
    ASSERT_EQ(p.next(), token::number);
    EXPECT_EQ(p.integer<short>().value, -3);
    EXPECT_EQ(p.integer<unsigned>().error, integer_error::out_of_range);
}

// What integer() converts: the last string or number the parser read, and
// only when that was a number.
struct LastNumberCase {
    const char *name;
    const char *input;
    // The calls made on a fresh parser before integer<int>() is asked.
    std::function<void(tarnel::parser &)> read;
    integer_error error;
    // Zero in the refused cases, in line with what a failed conversion returns.
    int value;
};

TEST(CppInteger, ConvertsOnlyWhenTheLastTextIsANumber) {
    // The inner lambda copies count, because it is called after the outer one has returned.
    const auto next = [](int count) {
        return [count](tarnel::parser &p) {
            for (int i = 0; i < count; ++i) {
                p.next();
            }
        };
    };
    // The opening bracket takes one call, so next(2) on [\"42\"] ends on the string. In the case
    // with the control byte the calls give the array, 1, the error and the error again; the
    // unfinished string has replaced the 1 even though no string token came out.
    const LastNumberCase cases[] = {
        {"nothing read yet", "[1]", next(0), integer_error::not_a_number, 0},
        {"a string that looks like a number", "[\"42\"]", next(2), integer_error::not_a_number, 0},
        {"a member name", "{\"42\":1}", next(2), integer_error::not_a_number, 0},
        {"a string after a number", "[42,\"x\"]", next(3), integer_error::not_a_number, 0},
        {"a number after a string", "[\"x\",42]", next(3), integer_error::none, 42},
        {"keywords leave the number", "[42,true,null]", next(4), integer_error::none, 42},
        {"peek read a string ahead", "[42,\"7\"]",
         [](tarnel::parser &p) {
             // The last token taken is 42, but peek() has already read the \"7\" into the text. A
             // number must be converted before looking ahead.
             p.next();
             p.next();
             p.peek();
         },
         integer_error::not_a_number, 0},
        {"peek read a number ahead", "[\"x\",7]",
         [](tarnel::parser &p) {
             p.next();
             p.next();
             p.peek();
         },
         integer_error::none, 7},
        {"skipped a number", "[5,6]",
         [](tarnel::parser &p) {
             p.next();
             p.skip();
         },
         integer_error::none, 5},
        {"skipped an array ending in a string", "[1,[\"7\"]]",
         [](tarnel::parser &p) {
             // The skipped array is never shown to the caller, yet the \"7\" inside it becomes the
             // last text and displaces the 1.
             p.next();
             p.next();
             p.skip();
         },
         integer_error::not_a_number, 0},
        {"skipped to the end past a string", "{\"a\":1,\"b\":\"9\"}",
         [](tarnel::parser &p) {
             p.next();
             p.skip_until(token::object_end);
         },
         integer_error::not_a_number, 0},
        {"a string cut by an error", "[1,\"12\x01\"]", next(4), integer_error::not_a_number, 0},
        {"read on through the C functions", "[42,\"x\"]",
         [](tarnel::parser &p) {
             // This call goes around the wrapper's own next(), so the kind of the last text cannot
             // be something only that method keeps track of.
             p.next();
             p.next();
             json_next(p.native_handle());
         },
         integer_error::not_a_number, 0},
        {"after a reset", "7 [8]",
         [](tarnel::parser &p) {
             // The calls read 7 and done, then after the reset the opening bracket. Neither the
             // reset nor the bracket touches the text, so the 7 is still there.
             p.next();
             p.next();
             p.reset();
             p.next();
         },
         integer_error::none, 7},
    };
    for (const LastNumberCase &c : cases) {
        // Each case gets its own parser, so no text is left over from the case before.
        tarnel::parser p{std::string_view(c.input)};
        c.read(p);
        const auto result = p.integer<int>();
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.value, c.value) << c.name;
    }
}

#if defined(__SIZEOF_INT128__)
// __extension__ keeps pedantic builds from warning about a type that is not in the standard.
__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

TEST(CppInteger, Int128Bounds) {
    // All 128 bits set and shifted right once gives 2^127 - 1. The minimum is reached as -max - 1,
    // because 2^127 itself does not fit the signed type and so cannot be negated.
    const int128 max = static_cast<int128>(~uint128(0) >> 1);
    const int128 min = -max - 1;
    // There are no 128-bit literals, so 10^38 is built as 10^19 * 10^19. The cast on the first
    // factor makes the multiplication run in 128 bits.
    const int128 ten_to_38 = static_cast<int128>(10000000000000000000ull) * 10000000000000000000ull;
    expect_integer<int128>("170141183460469231731687303715884105727", max);
    expect_integer<int128>("-170141183460469231731687303715884105728", min);
    expect_integer<int128>("1e38", ten_to_38);
    expect_integer<int128>("-18446744073709551616",
                           -static_cast<int128>(static_cast<uint128>(1) << 64));
    expect_refused<int128>("170141183460469231731687303715884105728", integer_error::out_of_range);
    expect_refused<int128>("-170141183460469231731687303715884105729", integer_error::out_of_range);
    expect_refused<int128>("1e39", integer_error::out_of_range);
    expect_integer<uint128>("340282366920938463463374607431768211455", ~uint128(0));
    expect_integer<uint128>("18446744073709551616", static_cast<uint128>(1) << 64);
    expect_refused<uint128>("340282366920938463463374607431768211456", integer_error::out_of_range);
    expect_refused<uint128>("-1", integer_error::out_of_range);
    expect_refused<uint128>("1.5", integer_error::not_integer);

    tarnel::parser p{std::string_view("[-99999999999999999999999999]")};
    ASSERT_EQ(p.next(), token::array);
    ASSERT_EQ(p.next(), token::number);
    // The 26 nines are put together from 14 nines times 10^12 and another 12 nines, as the whole
    // number fits no 64-bit literal.
    EXPECT_EQ(p.integer<int128>().value,
              -static_cast<int128>(99999999999999ull) * 1000000000000ull - 999999999999ull);
    EXPECT_EQ(p.integer<std::int64_t>().error, integer_error::out_of_range);
}
#endif

// Evaluated while compiling, so a conversion that stops being constexpr breaks the build and not
// just a test run.
static_assert(tarnel::to_integer<int>("-42").value == -42, "usable in constant expressions");
static_assert(tarnel::to_integer<unsigned char>("256").error == integer_error::out_of_range);

} // namespace

static_assert(!std::is_copy_constructible_v<tarnel::parser>, "move-only");
// Lets containers such as std::vector relocate parsers without the risk of an exception halfway
// through.
static_assert(std::is_nothrow_move_constructible_v<tarnel::parser>);
static_assert(std::is_nothrow_move_assignable_v<tarnel::parser>);
static_assert(!std::is_constructible_v<tarnel::parser, std::string &&>, "a temporary would dangle");
// A const temporary would still bind to a const reference if only the plain rvalue form were ruled
// out. The next line asks the same with a non-reference type, which the trait also treats as an
// rvalue.
static_assert(!std::is_constructible_v<tarnel::parser, const std::string &&>);
static_assert(!std::is_constructible_v<tarnel::parser, const std::string>);
// A string with another allocator is a different type that converts to string_view, so a temporary
// one could otherwise slip in that way.
static_assert(!std::is_constructible_v<tarnel::parser, std::pmr::string>);
static_assert(std::is_constructible_v<tarnel::parser, const std::string &>);
static_assert(std::is_constructible_v<tarnel::parser, std::string &>);
static_assert(std::is_constructible_v<tarnel::parser, std::istream &>);
static_assert(std::is_constructible_v<tarnel::parser, std::ifstream &>);
static_assert(!std::is_constructible_v<tarnel::parser, std::istringstream>,
              "a temporary stream would dangle");
// Reading changes the stream, so a const one cannot be a source.
static_assert(!std::is_constructible_v<tarnel::parser, const std::istream &>);
static_assert(std::is_constructible_v<tarnel::parser, FILE *>);
// A type that cannot supply bytes is ruled out in the constructor's signature. An error inside its
// body would not make this trait false.
static_assert(!std::is_constructible_v<tarnel::parser, int>);
