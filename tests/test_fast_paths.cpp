// The fast paths: buffers read in place and streams read from their stdio
// buffer, whole runs at a time. They must give what the byte-at-a-time path
// (a callback source) gives, so they are attacked where runs end: at every
// offset of a 16-byte block, at the end of the input, where the token text
// has to grow in the middle of a run, and where an allocation fails. The
// block and byte versions of each scan are also compared directly.
#include "trace.hpp"

#include "../src/scan.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

using namespace tarnel_test;
namespace scan = tarnel::scan;

namespace {

// Bytes that end or break a run, and ordinary ones for contrast.
const unsigned char run_breakers[] = {0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1F, ' ',
                                      '"',  '\\', '/',  '0',  '9',  ':',  'a',  0x7F, 0x80,
                                      0xBF, 0xC2, 0xE2, 0xED, 0xF0, 0xF4, 0xFF};

// The byte-at-a-time reading is the reference: the callback source takes no
// runs. The buffer and the streams take them.
const Reading &reading_named(const char *name) {
    for (const Reading &reading : all_readings) {
        if (std::strcmp(reading.name, name) == 0) {
            return reading;
        }
    }
    throw std::runtime_error(std::string("no reading ") + name);
}

// Compares the buffer and the stream readings with the callback's; returns a
// report of the first difference, or an empty string.
// Each is read first in a new parser, then after a warm-up value.
std::string compare_with_callbacks(const std::string &bytes, bool streaming) {
    static const char *const fast[] = {"buffer", "stream", "stream with a 3-byte buffer"};
    for (const bool warm : {false, true}) {
        TraceLimits limits;
        limits.after_warm_up = warm;
        const std::string reference = reading_named("callback").trace(bytes, streaming, limits);
        for (const char *name : fast) {
            const Reading &reading = reading_named(name);
            const std::string report = first_difference("callback", reference, name,
                                                        reading.trace(bytes, streaming, limits));
            if (!report.empty()) {
                return report + "\n  streaming " + (streaming ? "on" : "off") +
                       (warm ? ", after a warm-up value" : "") + ", input: " + printable(bytes);
            }
        }
    }
    return std::string();
}

// Streaming off reads one value and checks what follows; on, it reads on
// after each value and each error.
void expect_same_on_every_source(const std::vector<std::string> &inputs,
                                 std::initializer_list<bool> modes = {true, false}) {
    std::size_t failures = 0;
    for (const std::string &bytes : inputs) {
        for (bool streaming : modes) {
            const std::string report = compare_with_callbacks(bytes, streaming);
            if (!report.empty() && ++failures <= 3) {
                ADD_FAILURE() << report;
            }
        }
    }
    EXPECT_EQ(failures, 0u) << "of " << inputs.size() << " inputs";
}

// ---- the scans themselves ------------------------------------------------

struct SpaceResult {
    std::ptrdiff_t stop;
    std::size_t lines;
    bool operator==(const SpaceResult &other) const {
        return stop == other.stop && lines == other.lines;
    }
};

struct CopyResult {
    std::ptrdiff_t taken;
    std::vector<unsigned char> copied; // what dst holds up to where it stopped
    bool room_end_untouched;
    bool operator==(const CopyResult &other) const {
        return taken == other.taken && copied == other.copied &&
               room_end_untouched == other.room_end_untouched;
    }
};

using SpaceScan = const unsigned char *(*)(const unsigned char *, const unsigned char *,
                                           std::size_t &);
using CopyScan = void (*)(const unsigned char *&, const unsigned char *, unsigned char *&,
                          unsigned char *);

// The input lives in a block of exactly its size, so that a read past its
// end is a sanitizer report; the room is followed by a guard byte.
SpaceResult run_space_scan(SpaceScan skip, const std::vector<unsigned char> &input) {
    std::vector<unsigned char> exact(input);
    const unsigned char *begin = exact.data();
    std::size_t lines = 0;
    const unsigned char *stop = skip(begin, begin + exact.size(), lines);
    return {stop - begin, lines};
}

CopyResult run_copy_scan(CopyScan copy, const std::vector<unsigned char> &input, std::size_t room) {
    constexpr unsigned char guard = 0xA5;
    std::vector<unsigned char> exact(input);
    std::vector<unsigned char> out(room + 1, guard);
    const unsigned char *src = exact.data();
    unsigned char *dst = out.data();
    copy(src, exact.data() + exact.size(), dst, out.data() + room);
    CopyResult result;
    result.taken = src - exact.data();
    result.copied.assign(out.data(), dst);
    result.room_end_untouched = out[room] == guard && dst - out.data() == result.taken;
    return result;
}

// Every length up to three blocks of the filler, a pattern repeated (most
// are one byte), with one breaker byte at every offset (or none).
template <class Check>
void for_every_run(const char *filler, Check check) {
    const std::size_t period = std::strlen(filler);
    for (std::size_t length = 0; length <= 3 * 16 + 1; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (unsigned char breaker : run_breakers) {
                std::vector<unsigned char> input(length);
                for (std::size_t i = 0; i < length; ++i) {
                    input[i] = static_cast<unsigned char>(filler[i % period]);
                }
                if (at < length) {
                    input[at] = breaker;
                }
                check(input);
                if (at == length) {
                    break; // no breaker: one pass is enough
                }
            }
        }
    }
}

TEST(ScanKernels, WhitespaceRunsEndWhereTheByteVersionEnds) {
    // Indentation of spaces or tabs, other whitespace alone, and every kind
    // mixed, with several line feeds in a block.
    for (const char *filler : {" ", "\n", "\t", "\r", "\n\t \r\n\n  \t\t"}) {
        for_every_run(filler, [](const std::vector<unsigned char> &input) {
            const SpaceResult bytes = run_space_scan(scan::bytes::skip_spaces, input);
            // The reference, straight from the definition.
            std::size_t stop = 0;
            std::size_t lines = 0;
            while (stop < input.size() && (input[stop] == ' ' || input[stop] == '\n' ||
                                           input[stop] == '\t' || input[stop] == '\r')) {
                lines += input[stop++] == '\n' ? 1 : 0;
            }
            ASSERT_EQ(bytes, (SpaceResult{static_cast<std::ptrdiff_t>(stop), lines}));
            ASSERT_EQ(run_space_scan(scan::skip_spaces, input), bytes);
#if defined(TARNEL_SCAN_SSE2)
            ASSERT_EQ(run_space_scan(scan::blocks::skip_spaces, input), bytes);
#endif
        });
    }
}

void expect_copies_agree(CopyScan bytes_version, CopyScan used, CopyScan blocks_version,
                         bool (*passes)(unsigned), const char *filler) {
    for_every_run(filler, [&](const std::vector<unsigned char> &input) {
        for (std::size_t room :
             {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
              std::size_t(31), input.size(), input.size() + 16}) {
            const CopyResult bytes = run_copy_scan(bytes_version, input, room);
            std::size_t taken = 0;
            while (taken < input.size() && taken < room && passes(input[taken])) {
                ++taken;
            }
            ASSERT_EQ(bytes.taken, static_cast<std::ptrdiff_t>(taken));
            ASSERT_TRUE(bytes.room_end_untouched);
            ASSERT_TRUE(std::equal(bytes.copied.begin(), bytes.copied.end(), input.begin()));
            ASSERT_EQ(run_copy_scan(used, input, room), bytes) << "room " << room;
            if (blocks_version != nullptr) {
                ASSERT_EQ(run_copy_scan(blocks_version, input, room), bytes) << "room " << room;
            }
        }
    });
}

TEST(ScanKernels, PlainStringCopiesStopWhereTheByteVersionStops) {
#if defined(TARNEL_SCAN_SSE2)
    const CopyScan blocks_version = scan::blocks::copy_plain;
#else
    const CopyScan blocks_version = nullptr;
#endif
    expect_copies_agree(scan::bytes::copy_plain, scan::copy_plain, blocks_version,
                        scan::is_plain_byte, "a");
}

TEST(ScanKernels, DigitCopiesStopWhereTheByteVersionStops) {
#if defined(TARNEL_SCAN_SSE2)
    const CopyScan blocks_version = scan::blocks::copy_digits;
#else
    const CopyScan blocks_version = nullptr;
#endif
    expect_copies_agree(scan::bytes::copy_digits, scan::copy_digits, blocks_version,
                        scan::is_digit_byte, "7");
}

// Text copies (plain bytes and whole multi-byte sequences) against the
// sequence-by-sequence rule: a plain byte, or a sequence that
// valid_sequence_at accepts and the room holds whole.
std::ptrdiff_t text_reference(const std::vector<unsigned char> &input, std::size_t from,
                              std::size_t room) {
    const unsigned char *const begin = input.data() + from;
    const unsigned char *const end = input.data() + input.size();
    const unsigned char *p = begin;
    while (p != end) {
        std::ptrdiff_t length = scan::is_plain_byte(*p) ? 1 : 0;
        if (*p >= 0x80) {
            length = scan::valid_sequence_at(p, end);
        }
        if (length == 0 || static_cast<std::ptrdiff_t>(room) - (p - begin) < length) {
            break;
        }
        p += length;
    }
    return p - begin;
}

void expect_text_copies_agree(const std::vector<unsigned char> &input, std::size_t from) {
    const std::vector<unsigned char> tail(input.begin() + static_cast<std::ptrdiff_t>(from),
                                          input.end());
    const std::size_t rooms[] = {tail.size() + 16, tail.size(), 16, 17, 18, 19, 3, 0};
    for (std::size_t room : rooms) {
        const CopyResult bytes = run_copy_scan(scan::bytes::copy_text, tail, room);
        ASSERT_EQ(bytes.taken, text_reference(input, from, room))
            << "from " << from << " room " << room;
        ASSERT_TRUE(bytes.room_end_untouched);
        ASSERT_TRUE(std::equal(bytes.copied.begin(), bytes.copied.end(), tail.begin()));
        ASSERT_EQ(run_copy_scan(scan::copy_text, tail, room), bytes) << "room " << room;
#if defined(TARNEL_SCAN_SSE2)
        ASSERT_EQ(run_copy_scan(scan::blocks::copy_text, tail, room), bytes)
            << "from " << from << " room " << room;
#endif
#if defined(TARNEL_SCAN_AVX2)
        if (scan::has_avx2()) {
            ASSERT_EQ(run_copy_scan(scan::avx2::copy_text, tail, room), bytes)
                << "AVX2, from " << from << " room " << room;
        }
#endif
    }
}

const char *const text_units[] = {"a", "\xC3\xA9",     "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                  " ", "\xEF\xBF\xBF", "\xDF\xBF"};

// Whole units of text until length bytes, padded with plain bytes.
void append_text(std::vector<unsigned char> &out, std::size_t length, std::size_t unit) {
    const std::size_t goal = out.size() + length;
    for (;; ++unit) {
        const char *text = text_units[unit % (sizeof text_units / sizeof text_units[0])];
        const std::size_t size = std::strlen(text);
        if (out.size() + size > goal) {
            break;
        }
        out.insert(out.end(), text, text + size);
    }
    out.resize(goal, 'a');
}

// Every lead byte with the edges of every second-byte range and of the
// continuation bytes after it, at every offset of three blocks of text, then
// cut off by the end of the input at every byte of the sequence.
TEST(ScanKernels, TextCopiesStopWhereSequenceBySequenceStops) {
    const unsigned char seconds[] = {0x00, 0x22, 0x7F, 0x80, 0x8F, 0x90,
                                     0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
    const unsigned char tails[] = {0x5C, 0x80, 0xBF, 0xC0};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        const bool long_form = lead >= 0xE0 && lead <= 0xF4;
        for (unsigned char second : seconds) {
            for (unsigned char third : tails) {
                for (unsigned char fourth : tails) {
                    if (!long_form && (third != 0x80 || fourth != 0x80)) {
                        continue;
                    }
                    for (std::size_t at = 0; at <= 34; ++at) {
                        for (std::size_t unit : {0, 1, 2}) {
                            std::vector<unsigned char> input;
                            append_text(input, at, unit);
                            input.insert(input.end(),
                                         {static_cast<unsigned char>(lead), second, third, fourth});
                            append_text(input, 20, unit + 1);
                            input.push_back('"');
                            expect_text_copies_agree(input, 0);
                            if (unit == 0 && at % 2 == 0) {
                                for (std::size_t keep = 1; keep <= 4; ++keep) {
                                    std::vector<unsigned char> cut(
                                        input.begin(),
                                        input.begin() + static_cast<std::ptrdiff_t>(at + keep));
                                    expect_text_copies_agree(cut, 0);
                                }
                            }
                            if (::testing::Test::HasFatalFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Random mixtures of text, a few stray bytes among them, from every offset.
TEST(ScanKernels, TextCopiesOfRandomMixturesAgree) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 400; ++round) {
        std::vector<unsigned char> input;
        const std::size_t units = random() % 40;
        for (std::size_t i = 0; i < units; ++i) {
            if (random() % 16 == 0) {
                input.push_back(static_cast<unsigned char>(random()));
            } else {
                append_text(input, 1 + random() % 4, random());
            }
        }
        for (std::size_t from = 0; from <= input.size(); ++from) {
            expect_text_copies_agree(input, from);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Each text kernel (portable, SSE2, AVX2, and the one the readers choose) on
// the same inputs: a sequence from the table at every offset of two 32-byte
// blocks, after text and before text; cut off by the end of the input at
// every byte; with the room ending at every byte of it; and far into a long
// mixed text. Each kernel must stop where bytes::copy_text stops, and there
// the table says: past the sequence if it is well formed, else at its lead.
struct SequenceCase {
    const char *bytes;
    bool well_formed;
};

const SequenceCase sequence_cases[] = {
    {"\xC2\x80", true},
    {"\xDF\xBF", true},
    {"\xC0\x80", false},
    {"\xC1\xBF", false},
    {"\xC2\x7F", false},
    {"\xC2\xC0", false},
    {"\xC3\"", false},
    {"\xE0\xA0\x80", true},
    {"\xE0\x9F\xBF", false},
    {"\xE0\x80\x80", false},
    {"\xE1\x80\x80", true},
    {"\xEC\xBF\xBF", true},
    {"\xED\x80\x80", true},
    {"\xED\x9F\xBF", true},
    {"\xED\xA0\x80", false},
    {"\xED\xAF\xBF", false},
    {"\xED\xB0\x80", false},
    {"\xED\xBF\xBF", false},
    {"\xEE\x80\x80", true},
    {"\xEF\xBF\xBF", true},
    {"\xE2\x82", false},
    {"\xE2\x82\x7F", false},
    {"\xE2\xC2\xA9", false},
    {"\xF0\x90\x80\x80", true},
    {"\xF0\x8F\xBF\xBF", false},
    {"\xF0\x80\x80\x80", false},
    {"\xF1\x80\x80\x80", true},
    {"\xF3\xBF\xBF\xBF", true},
    {"\xF4\x80\x80\x80", true},
    {"\xF4\x8F\xBF\xBF", true},
    {"\xF4\x90\x80\x80", false},
    {"\xF4\xBF\xBF\xBF", false},
    {"\xF5\x80\x80\x80", false},
    {"\xF7\xBF\xBF\xBF", false},
    {"\xF8\x88\x80\x80", false},
    {"\xFF\x80", false},
    {"\xF0\x9F\x98", false},
    {"\xF0\x9F\x98\x22", false},
    {"\x80", false},
    {"\xBF", false},
    {"\x1F", false},
    {"\\", false},
};

using KernelCheck = void (*)(const std::vector<unsigned char> &input, std::size_t room,
                             std::ptrdiff_t expected, const char *what);

// The kernel's copy against bytes::copy_text and the stop the table gives.
template <void (*kernel)(const unsigned char *&, const unsigned char *, unsigned char *&,
                         unsigned char *)>
void expect_kernel_stop(const std::vector<unsigned char> &input, std::size_t room,
                        std::ptrdiff_t expected, const char *what) {
    const CopyResult reference = run_copy_scan(scan::bytes::copy_text, input, room);
    ASSERT_EQ(reference.taken, expected)
        << "bytes::copy_text, " << what << ", room " << room << ", input "
        << printable(std::string(input.begin(), input.end()));
    ASSERT_EQ(run_copy_scan(kernel, input, room), reference)
        << what << ", room " << room << ", input "
        << printable(std::string(input.begin(), input.end()));
}

// The kernel's pass, which writes nothing, against the same stop: with no
// room to run out of, only the cases whose room holds the whole input are
// its.
template <const unsigned char *(*kernel)(const unsigned char *, const unsigned char *)>
void expect_pass_stop(const std::vector<unsigned char> &input, std::size_t room,
                      std::ptrdiff_t expected, const char *what) {
    if (room < input.size()) {
        return;
    }
    const unsigned char *const begin = input.data();
    ASSERT_EQ(kernel(begin, begin + input.size()) - begin, expected)
        << "pass, " << what << ", input " << printable(std::string(input.begin(), input.end()));
}

void expect_text_rule_kept(KernelCheck check) {
    for (const SequenceCase &sequence : sequence_cases) {
        const std::size_t length = std::strlen(sequence.bytes);
        for (std::size_t at = 0; at < 64; ++at) {
            for (std::size_t unit : {0, 2}) {
                std::vector<unsigned char> input;
                append_text(input, at, unit);
                input.insert(input.end(), sequence.bytes, sequence.bytes + length);
                const std::size_t after = input.size();
                append_text(input, 40, unit + 1);
                input.push_back('"');
                const auto stop =
                    static_cast<std::ptrdiff_t>(sequence.well_formed ? input.size() - 1 : at);
                check(input, input.size(), stop, "whole");
                check(input, input.size() + 31, stop, "whole");
                check(input, after, static_cast<std::ptrdiff_t>(sequence.well_formed ? after : at),
                      "room ends after it");
                // the room ends inside the sequence, or the input does
                for (std::size_t keep = 0; keep < length; ++keep) {
                    check(input, at + keep, static_cast<std::ptrdiff_t>(at), "room cut");
                    const std::vector<unsigned char> cut(
                        input.begin(), input.begin() + static_cast<std::ptrdiff_t>(at + keep));
                    check(cut, cut.size() + 32, static_cast<std::ptrdiff_t>(at), "input cut");
                }
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
        // far into a long mixed text
        for (std::size_t at = 700; at < 764; ++at) {
            std::vector<unsigned char> input;
            append_text(input, at, at);
            input.insert(input.end(), sequence.bytes, sequence.bytes + length);
            append_text(input, 300, at + 1);
            input.push_back('"');
            const auto stop =
                static_cast<std::ptrdiff_t>(sequence.well_formed ? input.size() - 1 : at);
            check(input, input.size(), stop, "long");
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// A few stops written out.
struct WrittenStop {
    std::string input;
    std::size_t room;
    std::ptrdiff_t stop;
};

void expect_written_stops(KernelCheck check) {
    const std::string a31(31, 'a');
    const std::string a63(63, 'a');
    std::string days;
    for (int i = 0; i < 11; ++i) {
        days += "\xE6\x97\xA5";
    }
    const WrittenStop stops[] = {
        {std::string(40, 'a') + "\xED\xA0\x80"
                                "b\"",
         100, 40},
        {days + "\"", 100, 33},
        {days + "\"", 32, 30},
        {a31 + "\xE2\x82\xAC\"", 100, 34},
        {a31 + "\xE2\x82\xAC\"", 33, 31},
        {std::string(30, 'a') + "\xF4\x90\x80\x80\"", 100, 30},
        {std::string(30, 'a') + "\xF4\x8F\xBF\xBF\"", 100, 34},
        {a63 + "\xC3", 100, 63},
        {a63 + "\xC3\xA9\xC0\x80", 100, 65},
        {"\xC3\xA9" + a31 + "\xED\x9F\xBF\xED\xA0\x80", 100, 36},
    };
    for (const WrittenStop &written : stops) {
        check(std::vector<unsigned char>(written.input.begin(), written.input.end()), written.room,
              written.stop, "written");
    }
}

TEST(ScanKernels, PortableTextKernelKeepsTheRule) {
    expect_written_stops(expect_kernel_stop<scan::bytes::copy_text>);
    expect_text_rule_kept(expect_kernel_stop<scan::bytes::copy_text>);
    expect_written_stops(expect_pass_stop<scan::bytes::pass_text>);
    expect_text_rule_kept(expect_pass_stop<scan::bytes::pass_text>);
}

TEST(ScanKernels, ChosenTextKernelKeepsTheRule) {
    expect_written_stops(expect_kernel_stop<scan::copy_text>);
    expect_text_rule_kept(expect_kernel_stop<scan::copy_text>);
    expect_written_stops(expect_pass_stop<scan::pass_text>);
    expect_text_rule_kept(expect_pass_stop<scan::pass_text>);
}

TEST(ScanKernels, Sse2TextKernelKeepsTheRule) {
#if defined(TARNEL_SCAN_SSE2)
    expect_written_stops(expect_kernel_stop<scan::blocks::copy_text>);
    expect_text_rule_kept(expect_kernel_stop<scan::blocks::copy_text>);
    expect_written_stops(expect_pass_stop<scan::blocks::pass_text>);
    expect_text_rule_kept(expect_pass_stop<scan::blocks::pass_text>);
#else
    GTEST_SKIP() << "built without the SSE2 scans";
#endif
}

TEST(ScanKernels, Avx2TextKernelKeepsTheRule) {
#if defined(TARNEL_SCAN_AVX2)
    if (!scan::has_avx2()) {
        GTEST_SKIP() << "this processor has no AVX2: the AVX2 text kernel is not run";
    }
    expect_written_stops(expect_kernel_stop<scan::avx2::copy_text>);
    expect_text_rule_kept(expect_kernel_stop<scan::avx2::copy_text>);
    expect_written_stops(expect_pass_stop<scan::avx2::pass_text>);
    expect_text_rule_kept(expect_pass_stop<scan::avx2::pass_text>);
#else
    GTEST_SKIP() << "built without the AVX2 text kernel";
#endif
}

// The bulk UTF-8 test against the rule of the byte path: the length from the
// lead byte, the second byte's range from the lead, continuation bytes after.
// Digit runs are found by skip_digits and, a block at a time, digit_bits.
TEST(ScanKernels, DigitScansFindExactlyTheDigits) {
    for_every_run("5", [](const std::vector<unsigned char> &input) {
        const std::vector<unsigned char> exact(input);
        const unsigned char *begin = exact.data();
        const unsigned char *end = begin + exact.size();
        std::size_t run = 0;
        while (run < exact.size() && exact[run] >= '0' && exact[run] <= '9') {
            ++run;
        }
        ASSERT_EQ(scan::bytes::skip_digits(begin, end) - begin, static_cast<std::ptrdiff_t>(run));
        ASSERT_EQ(scan::skip_digits(begin, end) - begin, static_cast<std::ptrdiff_t>(run));
#if defined(TARNEL_SCAN_SSE2)
        ASSERT_EQ(scan::blocks::skip_digits(begin, end) - begin, static_cast<std::ptrdiff_t>(run));
#endif
        if (exact.size() >= static_cast<std::size_t>(scan::block)) {
            unsigned expected = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(scan::block); ++i) {
                expected |= (exact[i] >= '0' && exact[i] <= '9' ? 1u : 0u) << i;
            }
            ASSERT_EQ(scan::bytes::digit_bits(begin), expected);
            ASSERT_EQ(scan::digit_bits(begin), expected);
#if defined(TARNEL_SCAN_SSE2)
            ASSERT_EQ(scan::blocks::digit_bits(begin), expected);
#endif
        }
    });
}

TEST(ScanKernels, ValidSequencesAreExactlyTheWellFormedOnes) {
    const unsigned char tails[] = {0x7F, 0x80, 0xBF, 0xC0}; // the edges of the continuation bytes
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (unsigned char third : tails) {
                for (unsigned char fourth : tails) {
                    const unsigned char bytes[] = {static_cast<unsigned char>(lead),
                                                   static_cast<unsigned char>(second), third,
                                                   fourth};
                    const int length = tarnel::utf8_sequence_length(lead);
                    bool valid = length != 0 && tarnel::second_byte_fits(lead, second);
                    for (int i = 2; i < length; ++i) {
                        valid = valid && tarnel::is_continuation(bytes[i]);
                    }
                    for (std::size_t available = 1; available <= 4; ++available) {
                        std::vector<unsigned char> exact(bytes, bytes + available);
                        const std::ptrdiff_t expected =
                            valid && static_cast<int>(available) >= length ? length : 0;
                        ASSERT_EQ(
                            scan::valid_sequence_at(exact.data(), exact.data() + exact.size()),
                            expected)
                            << std::hex << lead << ' ' << second << ' ' << int(third) << ' '
                            << int(fourth) << " in " << available;
                    }
                }
            }
        }
    }
}

// ---- runs through the library -----------------------------------------------

// A breaker at every offset of a string body that crosses blocks, with the
// string closed, or cut off by the end of the input; for high bytes also the
// byte after it varied, so that sequences end inside and outside the input.
TEST(FastPaths, StringRunsAtEveryOffsetAgreeWithTheBytePath) {
    std::vector<std::string> inputs;
    const std::string followers[] = {"", "\x80", "\xBF\xBF", "\xA0\x80", "\x90\x80\x80", "\"", "a"};
    for (std::size_t length = 0; length <= 36; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (unsigned char breaker : run_breakers) {
                std::string body(length, 'x');
                if (at < length) {
                    body[at] = static_cast<char>(breaker);
                }
                inputs.push_back("[\"" + body + "\"]");
                // several strings and a number in one input: the later ones
                // are read into a text that exists and holds the earlier
                inputs.push_back("[\"" + body + "\",\"" + body + "\",7,{\"" + body + "\":\"" +
                                 body + "\"}]");
                inputs.push_back("\"" + body); // the input ends inside the string
                if (breaker >= 0x80 && at < length) {
                    for (const std::string &after : followers) {
                        std::string with = body;
                        with.insert(at + 1, after);
                        inputs.push_back("\"" + with + "\"");
                        inputs.push_back("\"" + body.substr(0, at + 1) + after); // cut off
                    }
                }
                if (at == length) {
                    break;
                }
            }
        }
    }
    // Stretches of multi-byte sequences crossing blocks, broken at the end.
    for (std::size_t count = 1; count <= 12; ++count) {
        for (const char *sequence : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
            std::string body;
            for (std::size_t i = 0; i < count; ++i) {
                body += sequence;
            }
            inputs.push_back("\"" + body + "\"");
            inputs.push_back("\"" + body.substr(0, body.size() - 1) + "\"");
            inputs.push_back("\"" + body.substr(0, body.size() - 1));
            inputs.push_back("\"a" + body + "\\n" + body + "\"");
        }
    }
    expect_same_on_every_source(inputs, {true});
}

// Whitespace runs of spaces or tabs crossing blocks between tokens and after
// the value (the end-of-text check with streaming off), other whitespace
// anywhere in them, and a byte that only looks like whitespace.
TEST(FastPaths, WhitespaceRunsAtEveryOffsetAgreeWithTheBytePath) {
    std::vector<std::string> inputs;
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char filler : {' ', '\t'}) {
                for (char other : {'\n', '\t', ' ', '\r', '\x0B', '\x0C', '\0', 'x', ','}) {
                    std::string run(length, filler);
                    if (at < length) {
                        run[at] = other;
                    }
                    inputs.push_back("[" + run + "1" + run + "," + run + "{" + run + "\"k\"" + run +
                                     ":" + run + "2" + run + "}" + run + "]" + run);
                    inputs.push_back(run + "true" + run);
                    inputs.push_back(run); // only whitespace: the end comes inside the run
                    if (at == length) {
                        break;
                    }
                }
            }
        }
    }
    expect_same_on_every_source(inputs);
}

TEST(FastPaths, DigitRunsAtEveryLengthAgreeWithTheBytePath) {
    std::vector<std::string> inputs;
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string digits = std::string(length - 1, '1') + "9";
        for (const char *after : {"", "]", ",", ".", "e", "E5", "x", " ", "\x80", "\0"}) {
            const std::string tail(after, std::strlen(after) + (after[0] == '\0' ? 1 : 0));
            inputs.push_back("[" + digits + tail);
            // several numbers and a string in one input
            inputs.push_back("[\"s\"," + digits + ",-" + digits + "." + digits + ",{\"" + digits +
                             "\":" + digits + "e" + digits.substr(0, 2) + "}," + digits + tail);
            inputs.push_back("-" + digits + "." + digits + tail);
            inputs.push_back("0." + digits + "e-" + digits + tail);
            inputs.push_back(digits + "E+" + digits.substr(0, 3) + tail);
        }
    }
    // Integer parts and fractions of every pair of lengths to 18: a fraction
    // or an exponent starts at each place of the block that the run before
    // it looked at, and ends inside it, at its end or past it.
    for (std::size_t integer = 1; integer <= 18; ++integer) {
        for (std::size_t fraction = 1; fraction <= 18; ++fraction) {
            const std::string number = std::string(integer, '1') + "." + std::string(fraction, '2');
            inputs.push_back("[" + number + ",-" + number + "e" +
                             std::string(fraction % 5 + 1, '3') + "]");
        }
    }
    expect_same_on_every_source(inputs);
}

// The text grows when its 1024 bytes are full and again at 2048: runs of
// every kind cross each boundary at every offset, a multi-byte sequence or
// an escape lying across it.
std::vector<std::string> growth_inputs() {
    std::vector<std::string> inputs;
    for (std::size_t capacity : {std::size_t(1024), std::size_t(2048)}) {
        for (std::size_t length = capacity - 6; length <= capacity + 6; ++length) {
            inputs.push_back("\"" + std::string(length, 'g') + "\"");
            inputs.push_back("[\"short\",1,\"" + std::string(length, 'g') + "\"," +
                             std::string(length, '7') + ",\"" + std::string(length, 'h') + "\"]");
            inputs.push_back(std::string(length, '7'));
            inputs.push_back("0." + std::string(length, '3') + "e1");
            for (const char *piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\n",
                                      "\\u00e9", "\\ud83d\\ude00"}) {
                inputs.push_back("\"" + std::string(length - 4, 'g') + piece + "tail\"");
            }
        }
    }
    return inputs;
}

TEST(FastPaths, TextGrowthInsideARunAgreesWithTheBytePath) {
    expect_same_on_every_source(growth_inputs());
}

// ---- allocation ------------------------------------------------------------

// A record of every call of the memory functions, with the position that
// the parser shows at that moment, and a failure at the k-th call.
struct MemoryLog {
    const json_parser *parser = nullptr;
    std::size_t calls = 0;
    std::size_t fail_at = 0; // 0: never
    std::string entries;
};

MemoryLog *active_log = nullptr; // the memory functions take no user pointer

bool note_call(const char *kind, std::size_t size) {
    MemoryLog &log = *active_log;
    ++log.calls;
    log.entries += std::string(kind) + ' ' + std::to_string(size) + " @" +
                   std::to_string(json_get_position(log.parser)) + ';';
    return log.calls != log.fail_at;
}

void *logged_malloc(std::size_t size) {
    return note_call("malloc", size) ? std::malloc(size) : nullptr;
}
void *logged_realloc(void *block, std::size_t size) {
    return note_call("realloc", size) ? std::realloc(block, size) : nullptr;
}
void logged_free(void *block) { std::free(block); }

const json_memory_funcs logged_memory = {logged_malloc, logged_realloc, logged_free};

// Reads every token with the k-th memory call failing; writes down each
// token with position, text length and capacity, the message, and the
// memory calls.
std::string trace_with_failure(Source kind, const std::string &bytes, std::size_t fail_at,
                               std::size_t *calls) {
    json_parser parser;
    OpenedSource source(&parser, kind, bytes);
    json_set_allocator(&parser, &logged_memory);
    MemoryLog log;
    log.parser = &parser;
    log.fail_at = fail_at;
    active_log = &log;
    std::string out;
    for (;;) {
        const json_token token = json_next(&parser);
        out += std::string(token_name(token)) + " @" + std::to_string(json_get_position(&parser)) +
               " len" + std::to_string(parser.text_length) + " cap" +
               std::to_string(parser.text_capacity) + ' ';
        if (token == JSON_TOK_ERROR) {
            out += json_get_error(&parser);
            break;
        }
        if (token == JSON_TOK_DONE) {
            break;
        }
        out += '\n';
    }
    out += "\n" + log.entries;
    json_close(&parser);
    active_log = nullptr;
    if (calls != nullptr) {
        *calls = log.calls;
    }
    return out;
}

// Where an allocation fails, the fast paths have consumed what the byte path
// consumed, appended what it appended, and called the memory functions with
// the same sizes at the same positions.
TEST(FastPaths, FailedAllocationsFallWhereTheyFallOnTheBytePath) {
    std::vector<std::string> inputs = growth_inputs();
    inputs.push_back("[[[[[[\"" + std::string(3000, 's') + "\"," + std::string(2100, '5') +
                     "]]]]]]");
    std::size_t checked = 0;
    for (const std::string &bytes : inputs) {
        std::size_t calls = 0;
        trace_with_failure(Source::callback, bytes, 0, &calls);
        ASSERT_GT(calls, 0u);
        for (std::size_t k = 1; k <= calls; ++k) {
            const std::string reference = trace_with_failure(Source::callback, bytes, k, nullptr);
            ASSERT_NE(reference.find("out of memory"), std::string::npos) << reference;
            for (Source kind : {Source::buffer, Source::string, Source::stream}) {
                ASSERT_EQ(trace_with_failure(kind, bytes, k, nullptr), reference)
                    << source_name(kind) << ", call " << k << " failing, input "
                    << printable(bytes);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, inputs.size());
}

// Once the stack and the text have grown to what a document needs, reading
// the same document again allocates nothing: no call per token or value.
TEST(FastPaths, ASecondPassOverEachBenchmarkDocumentMakesNoMemoryCall) {
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        const std::string document = read_file(std::string(TARNEL_BENCH_DATA) + "/" + name);
        const std::string twice = document + "\n" + document;
        for (Source kind : {Source::buffer, Source::stream, Source::callback}) {
            json_parser parser;
            OpenedSource source(&parser, kind, twice);
            json_set_allocator(&parser, &logged_memory);
            MemoryLog log;
            log.parser = &parser;
            active_log = &log;
            std::size_t tokens[2] = {0, 0};
            std::size_t calls[2] = {0, 0};
            for (int pass = 0; pass < 2; ++pass) {
                const std::size_t before = log.calls;
                json_token token;
                while ((token = json_next(&parser)) != JSON_TOK_DONE) {
                    ASSERT_NE(token, JSON_TOK_ERROR) << json_get_error(&parser);
                    if (token == JSON_TOK_NUMBER) {
                        json_get_number(&parser);
                    }
                    ++tokens[pass];
                }
                calls[pass] = log.calls - before;
                json_reset(&parser);
            }
            json_close(&parser);
            active_log = nullptr;
            EXPECT_GT(calls[0], 0u) << name << " from " << source_name(kind);
            EXPECT_EQ(calls[1], 0u) << name << " from " << source_name(kind) << ": " << log.entries;
            EXPECT_EQ(tokens[1], tokens[0]) << name;
            EXPECT_GT(tokens[0], 10000u) << name;
        }
    }
}

// ---- streams ---------------------------------------------------------------

// The stream reader holds a peeked byte, takes runs from the stdio buffer and
// pushes the held byte back when the call ends: after every token the
// stream stands exactly after the bytes consumed, and its next byte is the
// one a caller would peek.
TEST(FastPaths, AStreamStandsJustAfterTheConsumedBytesAfterEveryToken) {
    const std::string document = read_file(std::string(TARNEL_BENCH_DATA) + "/twitter.json");
    const std::string inputs[] = {document, "[1,22,333] 4 -5.5e5\n\"x\" 7", "12 7",
                                  "[1e5, 0E+1, 1.5 , {\"a\":2}]"};
    for (const std::string &input : inputs) {
        for (int buffer_size : {0, 3, 4096}) {
            std::string bytes = input;
            FILE *stream = fmemopen(&bytes[0], bytes.size(), "rb");
            ASSERT_NE(stream, nullptr);
            std::vector<char> buffer(static_cast<std::size_t>(buffer_size) + 1);
            ASSERT_EQ(std::setvbuf(stream, buffer_size == 0 ? nullptr : buffer.data(),
                                   buffer_size == 0 ? _IONBF : _IOFBF,
                                   static_cast<std::size_t>(buffer_size)),
                      0);
            json_parser parser;
            json_open_stream(&parser, stream);
            for (std::size_t tokens = 0; tokens < 100000; ++tokens) {
                const json_token token = json_next(&parser);
                ASSERT_NE(token, JSON_TOK_ERROR) << json_get_error(&parser);
                const std::size_t position = json_get_position(&parser);
                ASSERT_EQ(std::ftell(stream), static_cast<long>(position))
                    << "buffer " << buffer_size << ", token " << tokens;
                const int next =
                    position < bytes.size() ? static_cast<unsigned char>(bytes[position]) : -1;
                ASSERT_EQ(json_source_peek(&parser), next);
                if (token == JSON_TOK_DONE) {
                    if (next == -1) {
                        break;
                    }
                    json_reset(&parser);
                }
            }
            json_close(&parser);
            std::fclose(stream);
        }
    }
}

// Tokens are read in place from the part of a stream's buffer already
// filled, which the stream fills again where a token reaches its end. With
// stdio buffers of every size from 1 to 40 bytes, the end of the filled part
// falls inside every kind of token at every offset; the trace must be the
// buffer's.
TEST(FastPaths, StreamBuffersEndingAtEveryOffsetOfEveryTokenAgreeWithTheBuffer) {
    const std::string inputs[] = {
        "{\"name\": \"caf\xC3\xA9 \\\"x\\\" \\u00e9\\n\", \"list\": [1, -22, 3.25, 4e5, "
        "-0.5E-3, 0, true, false, null, {}, []],\n  \"deep\": [[[{\"k\": \"v\"}]]],"
        "\r\n\t\"sym\": \"\xF0\x9F\x98\x80\xE2\x82\xAC\"} 17 \"next\" [1,2]",
        "[1, 2, 3 4]",           // an error after tokens read in place
        "[\"abc\", \"d\\qe\"]",  // a bad escape
        "{\"a\": 1, \"b\": 2,}", // a trailing comma
        "[12345678901234567890, 1.5e+300, -0.000001, 123.456e-7]",
    };
    for (const std::string &input : inputs) {
        for (bool streaming : {true, false}) {
            const std::string reference = trace(Source::buffer, input, streaming);
            for (std::size_t size = 1; size <= 40; ++size) {
                std::string bytes = input;
                std::vector<char> buffer(size);
                FILE *stream = fmemopen(&bytes[0], bytes.size(), "rb");
                ASSERT_NE(stream, nullptr);
                ASSERT_EQ(std::setvbuf(stream, buffer.data(), _IOFBF, size), 0);
                json_parser parser;
                json_open_stream(&parser, stream);
                const std::string traced = trace_parser(&parser, streaming);
                json_close(&parser);
                std::fclose(stream);
                ASSERT_EQ(first_difference("buffer", reference, "stream", traced), "")
                    << "stdio buffer of " << size << " bytes, streaming " << streaming << ", input "
                    << printable(input);
            }
        }
    }
}

// ---- numbers -----------------------------------------------------------------

double number_of(const std::string &text) {
    json_parser parser;
    json_open_string(&parser, text.c_str());
    EXPECT_EQ(json_next(&parser), JSON_TOK_NUMBER) << text;
    const double value = json_get_number(&parser);
    json_close(&parser);
    return value;
}

double c_strtod(const std::string &text) {
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const double value = strtod_l(text.c_str(), nullptr, c_locale);
    freelocale(c_locale);
    return value;
}

void expect_bits_of_strtod(const std::string &text) {
    const double ours = number_of(text);
    const double theirs = c_strtod(text);
    EXPECT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0)
        << text << ": " << ours << " instead of " << theirs;
}

// The quick conversions have edges of their own: the exact path up to 2^53
// and 10^22, the powers from 10^-27 to 10^55 that are exact, the table's
// ends at 10^-342 and 10^308 and the normal doubles' (subnormals and
// overflow go to the full conversion), the 19 digits kept (with dropped
// zeros, dropped nonzero digits and a fraction's leading zeros counted),
// halfway cases that round to even.
TEST(FastPaths, NumbersAtTheEdgesOfTheQuickConversionsAreThoseOfStrtod) {
    const std::string mantissas[] = {"1",
                                     "9007199254740992",
                                     "9007199254740993",
                                     "9007199254740994",
                                     "9007199254740995",
                                     "1844674407370955161",
                                     "9999999999999999999",
                                     "4503599627370497",
                                     "72057594037927933"};
    for (const std::string &digits : mantissas) {
        for (const int from : {-30, -350, -330, 280}) {
            for (int exponent = from; exponent <= from + 88; ++exponent) {
                expect_bits_of_strtod(digits + "e" + std::to_string(exponent));
                expect_bits_of_strtod("-" + digits + "E" + std::to_string(exponent));
            }
        }
        for (std::size_t point = 1; point < digits.size(); ++point) {
            expect_bits_of_strtod(digits.substr(0, point) + "." + digits.substr(point));
        }
    }
    const char *const fixed[] = {"0",
                                 "-0",
                                 "-0.0e-5",
                                 "0e999999999",
                                 "1e22",
                                 "1e23",
                                 "9007199254740993.0",
                                 "9007199254740993.00",
                                 "90071992547409930e-1",
                                 "12345678901234567890",
                                 "12345678901234567890000",
                                 "1234567890123456789.1",
                                 "1234567890123456789.0000",
                                 "0.0000000000000000001",
                                 "0.00000000000000000012345678901234567",
                                 "1e-27",
                                 "1e-28",
                                 "1e55",
                                 "1e56",
                                 "5e-324",
                                 "2.2250738585072011e-308",
                                 "1.7976931348623157e308",
                                 "1.7976931348623158e308",
                                 "1e400",
                                 "-1e-400",
                                 "1e-342",
                                 "1e-343",
                                 "1e308",
                                 "1e309",
                                 "2.2250738585072014e-308",
                                 "2.2250738585072009e-308",
                                 "4.9406564584124654e-324",
                                 "2.4703282292062328e-324",
                                 "1.7976931348623157e+308",
                                 "17976931348623157e292",
                                 "1797693134862315807e289",
                                 "8.98846567431158e307",
                                 "0.1",
                                 "0.3",
                                 "123456.789e-3",
                                 "1.00000000000000011102230246251565404236316680908203125",
                                 "3.0e-5",
                                 "1e0000000000"};
    for (const char *text : fixed) {
        expect_bits_of_strtod(text);
    }
    std::mt19937_64 random(20240615);
    for (int i = 0; i < 200000; ++i) {
        const int length = 1 + static_cast<int>(random() % 19);
        std::string digits;
        for (int d = 0; d < length; ++d) {
            digits += static_cast<char>('0' + random() % 10);
        }
        digits[0] = static_cast<char>('1' + random() % 9);
        const int exponent = static_cast<int>(random() % 90) - 40;
        const std::size_t point = random() % digits.size();
        expect_bits_of_strtod(digits.substr(0, point + 1) +
                              (point + 1 < digits.size() ? "." + digits.substr(point + 1) : "") +
                              "e" + std::to_string(exponent));
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
