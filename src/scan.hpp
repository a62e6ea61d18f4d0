// Scans over bytes held in memory, used by the readers that see the bytes
// ahead to take whole runs at once: whitespace, plain string bytes, valid
// UTF-8 sequences and digits. SSE2 (the x86-64 baseline) looks at 16 bytes
// at a time, and the UTF-8 text copy at 32 where the processor has AVX2;
// every other machine, or a build with TARNEL_SCALAR_SCAN defined, looks at
// one byte at a time.
#ifndef TARNEL_SCAN_HPP
#define TARNEL_SCAN_HPP

#include "platform.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(TARNEL_SCALAR_SCAN)
#define TARNEL_SCAN_SSE2 1
#include <emmintrin.h>
#endif

// The UTF-8 text copy also has an AVX2 form, 32 bytes at a time, compiled
// for AVX2 alone and taken where the processor has it; GCC and clang on x86
// can do both. The processor is asked each time the kernel is entered: the
// answer is the compiler runtime's, and the library keeps no state of its own.
#if defined(TARNEL_SCAN_SSE2) && (defined(__GNUC__) || defined(__clang__)) &&                      \
    !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
#define TARNEL_SCAN_AVX2 1
#define TARNEL_TARGET_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
#endif

namespace tarnel {

// Raw UTF-8 (RFC 3629): the sequence length a lead byte starts, 0 if none.
constexpr int utf8_sequence_length(unsigned lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

constexpr bool is_continuation(unsigned byte) { return byte >= 0x80 && byte <= 0xBF; }

// The second byte's range depends on the lead byte: it rules out overlong
// forms, encoded surrogates and values above U+10FFFF.
constexpr bool second_byte_fits(unsigned lead, unsigned second) {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return is_continuation(second);
    }
}

namespace scan {

constexpr std::ptrdiff_t block = 16;
constexpr std::size_t block_size = 16;

TARNEL_ALWAYS_INLINE inline bool is_space_byte(unsigned c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A byte that a string copies unchanged and alone: not the quote, the
// backslash, a control byte or a high byte.
constexpr bool is_plain_byte(unsigned c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Each byte's kind in a string, for the loops that take a string a byte at
// a time, so that one load tells the common ones apart: a plain byte, the
// lead byte of a UTF-8 sequence of 2, 3 or 4 bytes after which come any
// continuation bytes, a lead byte whose second byte has a narrower range
// (E0, ED, F0, F4), or any other byte.
enum StringByteKind : unsigned char {
    plain_kind = 0,
    other_kind = 1,
    lead_of_2 = 2,
    lead_of_3 = 3,
    lead_of_4 = 4,
    narrow_lead = 5,
};

struct StringByteKinds {
    StringByteKind of[256];
    constexpr StringByteKinds() : of() {
        for (unsigned c = 0; c < 256; ++c) {
            of[c] = kind_of(c);
        }
    }
    static constexpr StringByteKind kind_of(unsigned c) {
        if (is_plain_byte(c)) {
            return plain_kind;
        }
        switch (utf8_sequence_length(c)) {
        case 2:
            return narrows_second_byte(c) ? narrow_lead : lead_of_2;
        case 3:
            return narrows_second_byte(c) ? narrow_lead : lead_of_3;
        case 4:
            return narrows_second_byte(c) ? narrow_lead : lead_of_4;
        default:
            return other_kind;
        }
    }
    // Whether some continuation byte may not follow the lead byte.
    static constexpr bool narrows_second_byte(unsigned lead) {
        for (unsigned second = 0x80; second <= 0xBF; ++second) {
            if (!second_byte_fits(lead, second)) {
                return true;
            }
        }
        return false;
    }
};
inline constexpr StringByteKinds string_byte_kinds{};

// is_plain_byte as a table, for the tightest of those loops.
struct PlainBytes {
    bool is[256];
    constexpr PlainBytes() : is() {
        for (unsigned c = 0; c < 256; ++c) {
            is[c] = is_plain_byte(c);
        }
    }
};
inline constexpr PlainBytes plain_bytes{};

TARNEL_ALWAYS_INLINE inline bool is_digit_byte(unsigned c) { return c - '0' <= 9; }

// Of a mask or word that is not 0.
TARNEL_ALWAYS_INLINE inline unsigned trailing_zeros(unsigned mask) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned n = 0;
    for (; (mask & 1u) == 0; mask >>= 1) {
        ++n;
    }
    return n;
#endif
}

// Of a mask that is not 0: the position of its highest bit.
inline unsigned highest_bit(unsigned mask) {
#if defined(__GNUC__) || defined(__clang__)
    return 31u - static_cast<unsigned>(__builtin_clz(mask));
#else
    unsigned n = 0;
    for (; mask > 1; mask >>= 1) {
        ++n;
    }
    return n;
#endif
}

inline int trailing_zeros(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(word);
#else
    int n = 0;
    for (; (word & 1u) == 0; word >>= 1) {
        ++n;
    }
    return n;
#endif
}

inline int leading_zeros(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(word);
#else
    int n = 0;
    for (; (word >> 63) == 0; word <<= 1) {
        ++n;
    }
    return n;
#endif
}

// Length of the well-formed UTF-8 sequence that starts at p and ends before
// end, or 0 if there is none (an invalid or cut-off sequence). The common
// forms first: two bytes, and three bytes whose second byte may be any
// continuation byte.
inline std::ptrdiff_t valid_sequence_at(const unsigned char *p, const unsigned char *end) {
    const unsigned lead = p[0];
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && is_continuation(p[1]) ? 2 : 0;
    }
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
        return left >= 3 && is_continuation(p[1]) && is_continuation(p[2]) ? 3 : 0;
    }
    const int length = utf8_sequence_length(lead);
    if (length == 0 || left < length || !second_byte_fits(lead, p[1])) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if (!is_continuation(p[i])) {
            return 0;
        }
    }
    return length;
}

#if defined(TARNEL_SCAN_SSE2)

TARNEL_ALWAYS_INLINE inline __m128i load_block(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

TARNEL_ALWAYS_INLINE inline unsigned byte_mask(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// One bit per byte of the block that is not plain string text. Signed, the
// high bytes are negative, so one comparison finds them and the control bytes.
TARNEL_ALWAYS_INLINE inline unsigned not_plain_mask(__m128i v) {
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return byte_mask(special);
}

// Of a block's mask: how many of its bits are set.
TARNEL_ALWAYS_INLINE inline unsigned count_ones(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return (mask + (mask >> 8)) & 0x1Fu;
}

// Adding 0x46 moves '0' to '9' to the ten greatest signed bytes, 118 to
// 127, and every other byte below them: one comparison finds the digits.
TARNEL_ALWAYS_INLINE inline unsigned not_digit_mask(__m128i v) {
    const __m128i digit = _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x46)), _mm_set1_epi8(117));
    return byte_mask(digit) ^ 0xFFFFu;
}

#endif

// Each scan comes in two versions that give the same results: one byte at a
// time (bytes::), and 16 bytes at a time with a byte-at-a-time tail
// (blocks::, where SSE2 is there). The unqualified ones are what the readers
// use. Copies take bytes that pass a test from src to dst until a byte that
// fails it, the end of the input or the end of the room; both pointers move.

namespace bytes {

// Returns the first byte of [p, end) that is not whitespace, or end, and adds
// the line feeds passed over to lines.
TARNEL_ALWAYS_INLINE inline const unsigned char *
skip_spaces(const unsigned char *p, const unsigned char *end, std::size_t &lines) {
    for (; p != end && is_space_byte(*p); ++p) {
        lines += *p == '\n' ? 1 : 0;
    }
    return p;
}

// One bit per digit among the block of bytes at p.
TARNEL_ALWAYS_INLINE inline unsigned digit_bits(const unsigned char *p) {
    unsigned bits = 0;
    for (std::ptrdiff_t i = 0; i < block; ++i) {
        bits |= (is_digit_byte(p[i]) ? 1u : 0u) << i;
    }
    return bits;
}

TARNEL_ALWAYS_INLINE inline const unsigned char *skip_digits(const unsigned char *p,
                                                             const unsigned char *end) {
    while (p != end && is_digit_byte(*p)) {
        ++p;
    }
    return p;
}

// The first byte of [p, end) that is not plain string text, or end.
TARNEL_ALWAYS_INLINE inline const unsigned char *skip_plain(const unsigned char *p,
                                                            const unsigned char *end) {
    while (p != end && is_plain_byte(*p)) {
        ++p;
    }
    return p;
}

template <bool (*passes)(unsigned)>
TARNEL_ALWAYS_INLINE inline void copy_while(const unsigned char *&src, const unsigned char *end,
                                            unsigned char *&dst, unsigned char *dst_end) {
    const unsigned char *s = src;
    unsigned char *d = dst;
    while (s != end && d != dst_end && passes(*s)) {
        *d++ = *s++;
    }
    src = s;
    dst = d;
}

// Plain string bytes; stops in front of anything the string lexer must judge.
TARNEL_ALWAYS_INLINE inline void copy_plain(const unsigned char *&src, const unsigned char *end,
                                            unsigned char *&dst, unsigned char *dst_end) {
    copy_while<is_plain_byte>(src, end, dst, dst_end);
}

TARNEL_ALWAYS_INLINE inline void copy_digits(const unsigned char *&src, const unsigned char *end,
                                             unsigned char *&dst, unsigned char *dst_end) {
    copy_while<is_digit_byte>(src, end, dst, dst_end);
}

// Plain string bytes and whole, well-formed multi-byte sequences; stops in
// front of any other byte, a sequence cut off by the end of the input, or,
// where it writes, one that the room cannot hold whole. Without writes, dst
// is not used: the room is unbounded.
template <bool writes>
TARNEL_ALWAYS_INLINE inline void take_text(const unsigned char *&src, const unsigned char *end,
                                           unsigned char *&dst, unsigned char *dst_end) {
    for (;;) {
        if constexpr (writes) {
            copy_plain(src, end, dst, dst_end);
        } else {
            src = skip_plain(src, end);
        }
        if (src == end || *src < 0x80) {
            return;
        }
        do {
            const std::ptrdiff_t length = valid_sequence_at(src, end);
            if (length == 0 || (writes && dst_end - dst < length)) {
                return;
            }
            if constexpr (writes) {
                for (std::ptrdiff_t i = 0; i < length; ++i) {
                    dst[i] = src[i];
                }
                dst += length;
            }
            src += length;
        } while (src != end && *src >= 0x80);
    }
}

TARNEL_ALWAYS_INLINE inline void copy_text(const unsigned char *&src, const unsigned char *end,
                                           unsigned char *&dst, unsigned char *dst_end) {
    take_text<true>(src, end, dst, dst_end);
}

// Where copy_text would stop with room for everything, nothing written.
TARNEL_ALWAYS_INLINE inline const unsigned char *pass_text(const unsigned char *p,
                                                           const unsigned char *end) {
    unsigned char *unused = nullptr;
    take_text<false>(p, end, unused, nullptr);
    return p;
}

// Copies a text shorter than a block, from the block that src has, and ends
// it with a NUL.
TARNEL_ALWAYS_INLINE inline void copy_block_ended(unsigned char *dst, const unsigned char *src,
                                                  std::size_t length) {
    std::memcpy(dst, src, block_size);
    dst[length] = '\0';
}

// The same for a text of one block to two, from the two blocks that src has.
TARNEL_ALWAYS_INLINE inline void copy_two_blocks_ended(unsigned char *dst, const unsigned char *src,
                                                       std::size_t length) {
    std::memcpy(dst, src, 2 * block_size);
    dst[length] = '\0';
}

} // namespace bytes

#if defined(TARNEL_SCAN_SSE2)
namespace blocks {

// Whitespace of every kind, a block at a time, the line feeds counted from
// the block's mask. Out of line: indentation, of spaces or of tabs, does not
// come here.
TARNEL_NOINLINE inline const unsigned char *
skip_any_spaces(const unsigned char *p, const unsigned char *end, std::size_t &lines) {
    std::size_t feeds = 0;
    while (end - p >= block) {
        const __m128i bytes = load_block(p);
        const __m128i line_feeds = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
        const __m128i white =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), line_feeds));
        const unsigned others = byte_mask(white) ^ 0xFFFFu;
        const unsigned feed_mask = byte_mask(line_feeds);
        if (others == 0) {
            feeds += count_ones(feed_mask);
            p += block;
            continue;
        }
        const unsigned taken = trailing_zeros(others);
        lines += feeds + count_ones(feed_mask & ((1u << taken) - 1u));
        return p + taken;
    }
    lines += feeds;
    return bytes::skip_spaces(p, end, lines);
}

// One bit for each byte of the block that is a space or a tab.
TARNEL_ALWAYS_INLINE inline unsigned indent_mask(__m128i bytes) {
    return byte_mask(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
}

// The same for the two blocks at p.
TARNEL_ALWAYS_INLINE inline std::uint32_t indent_bits(const unsigned char *p) {
    return indent_mask(load_block(p)) |
           static_cast<std::uint32_t>(indent_mask(load_block(p + block))) << block;
}

// Runs of whitespace are mostly a line feed and then indentation, of spaces
// or of tabs, so a line feed first is taken on its own and a block is
// compared with those two alone; where they stop at other whitespace, and
// where a run starts otherwise (a carriage return, say), the rest of the run
// is taken with every kind.
TARNEL_ALWAYS_INLINE inline const unsigned char *
skip_spaces(const unsigned char *p, const unsigned char *end, std::size_t &lines) {
    if (likely(p != end && *p == '\n')) {
        ++lines;
        ++p;
    } else {
        return skip_any_spaces(p, end, lines);
    }
    while (likely(end - p >= block)) {
        const unsigned indent = indent_mask(load_block(p));
        if (unlikely(indent == 0xFFFFu)) {
            p += block;
            continue;
        }
        p += trailing_zeros(indent ^ 0xFFFFu);
        if (likely(*p > ' ' || !is_space_byte(*p))) {
            return p;
        }
        return skip_any_spaces(p, end, lines);
    }
    return bytes::skip_spaces(p, end, lines);
}

// Stores whole blocks, so it may write up to 15 bytes past where dst stops,
// always short of dst_end. True if it stopped at a byte that fails the test.
template <unsigned (*failing_mask)(__m128i)>
TARNEL_ALWAYS_INLINE inline bool copy_blocks(const unsigned char *&src, const unsigned char *end,
                                             unsigned char *&dst, unsigned char *dst_end) {
    const unsigned char *s = src;
    unsigned char *d = dst;
    // Both distances are at least 0; counted unsigned, the division by the
    // block is a shift.
    const auto input_left = static_cast<std::size_t>(end - s);
    const auto room_left = static_cast<std::size_t>(dst_end - d);
    for (std::size_t count = (input_left < room_left ? input_left : room_left) / block_size;
         count > 0; --count) {
        const __m128i v = load_block(s);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
        const unsigned failing = failing_mask(v);
        if (likely(failing != 0)) { // most strings end in their first block
            const unsigned n = trailing_zeros(failing);
            src = s + n;
            dst = d + n;
            return true;
        }
        s += block;
        d += block;
    }
    src = s;
    dst = d;
    return false;
}

TARNEL_ALWAYS_INLINE inline unsigned digit_bits(const unsigned char *p) {
    return not_digit_mask(load_block(p)) ^ 0xFFFFu;
}

// skip_digits past its first block.
TARNEL_NOINLINE inline const unsigned char *skip_more_digits(const unsigned char *p,
                                                             const unsigned char *end) {
    while (end - p >= block) {
        const unsigned others = not_digit_mask(load_block(p));
        if (others != 0) {
            return p + trailing_zeros(others);
        }
        p += block;
    }
    return bytes::skip_digits(p, end);
}

// The first byte of [p, end) that is not a digit, or end. Most runs of
// digits end in their first block, which is looked at here, without a call.
TARNEL_ALWAYS_INLINE inline const unsigned char *skip_digits(const unsigned char *p,
                                                             const unsigned char *end) {
    if (end - p >= block) {
        const unsigned others = not_digit_mask(load_block(p));
        if (others != 0) {
            return p + trailing_zeros(others);
        }
        p += block;
    }
    return skip_more_digits(p, end);
}

TARNEL_ALWAYS_INLINE inline const unsigned char *skip_plain(const unsigned char *p,
                                                            const unsigned char *end) {
    while (end - p >= block) {
        const unsigned others = not_plain_mask(load_block(p));
        if (others != 0) {
            return p + trailing_zeros(others);
        }
        p += block;
    }
    return bytes::skip_plain(p, end);
}

TARNEL_ALWAYS_INLINE inline void copy_plain(const unsigned char *&src, const unsigned char *end,
                                            unsigned char *&dst, unsigned char *dst_end) {
    if (!copy_blocks<not_plain_mask>(src, end, dst, dst_end)) {
        bytes::copy_plain(src, end, dst, dst_end);
    }
}

TARNEL_ALWAYS_INLINE inline void copy_digits(const unsigned char *&src, const unsigned char *end,
                                             unsigned char *&dst, unsigned char *dst_end) {
    if (!copy_blocks<not_digit_mask>(src, end, dst, dst_end)) {
        bytes::copy_digits(src, end, dst, dst_end);
    }
}

// Bits of the bytes below limit, and in [low, high], signed as SSE2
// compares them (0x80 is -0x80, 0xFF is -1).
inline unsigned below_mask(__m128i v, int limit) {
    return byte_mask(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(limit))));
}

inline unsigned range_mask(__m128i v, int low, int high) {
    return byte_mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                                   _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1)))));
}

inline unsigned equal_mask(__m128i v, int byte) {
    return byte_mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte))));
}

// How far the block at p (which starts a sequence or a plain byte) is text:
// 16 if all of it is, else the plain byte or lead byte where the first
// thing that is not begins. Crossing is set when that is only a sequence
// that runs past the block. The checks are bit masks, one bit a byte: the
// continuation bytes must be exactly those that the lead bytes before them
// claim, every other byte a plain byte or a lead byte, and the second
// byte after E0, ED, F0 and F4 in its narrower range.
inline unsigned text_in_block(__m128i v, unsigned not_plain, bool &crossing) {
    const unsigned continuation = below_mask(v, -0x40); // 80..BF
    const unsigned lead2 = range_mask(v, -0x3E, -0x21); // C2..DF
    const unsigned lead3 = range_mask(v, -0x20, -0x11); // E0..EF
    const unsigned lead4 = range_mask(v, -0x10, -0x0C); // F0..F4
    const unsigned below_a0 = below_mask(v, -0x60);     // 80..9F
    const unsigned below_90 = below_mask(v, -0x70);     // 80..8F
    const unsigned leads = lead2 | lead3 | lead4;
    const unsigned claimed = ((leads << 1) | ((lead3 | lead4) << 2) | (lead4 << 3)) & 0xFFFFu;
    const unsigned starts_ok = (not_plain ^ 0xFFFFu) | leads;
    unsigned bad = (claimed ^ continuation) | (~claimed & ~starts_ok & 0xFFFFu);
    bad |= ((equal_mask(v, 0xE0) << 1) & below_a0) |
           ((equal_mask(v, 0xED) << 1) & continuation & ~below_a0) |
           ((equal_mask(v, 0xF0) << 1) & below_90) |
           ((equal_mask(v, 0xF4) << 1) & continuation & ~below_90);
    bad &= 0xFFFFu;
    const unsigned cut = (lead2 & 0x8000u) | (lead3 & 0xC000u) | (lead4 & 0xE000u);
    const unsigned first_mask = bad | cut;
    if (first_mask == 0) {
        crossing = false;
        return block_size;
    }
    const unsigned first = trailing_zeros(first_mask);
    crossing = ((bad >> first) & 1u) == 0;
    // The start of the sequence that holds the first byte found; bit 0
    // always starts one.
    const unsigned starts = (claimed ^ 0xFFFFu) & ((2u << first) - 1u);
    return highest_bit(starts);
}

// Where it writes, stores whole blocks, as copy_blocks does; returns the
// bytes taken. Out of line, with its pointers passed by value (see
// text_blocks).
template <bool writes>
TARNEL_NOINLINE inline std::ptrdiff_t text_sse2(const unsigned char *src, const unsigned char *end,
                                                unsigned char *dst, unsigned char *dst_end) {
    const unsigned char *const begin = src;
    while (end - src >= block && (!writes || dst_end - dst >= block)) {
        const __m128i v = load_block(src);
        if constexpr (writes) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
        }
        const unsigned not_plain = not_plain_mask(v);
        if (not_plain == 0) {
            src += block;
            if constexpr (writes) {
                dst += block;
            }
            continue;
        }
        const unsigned high = byte_mask(v);
        unsigned n = 0;
        bool crossing = false;
        if (high == 0) {
            n = trailing_zeros(not_plain);
        } else {
            n = text_in_block(v, not_plain, crossing);
        }
        src += n;
        if constexpr (writes) {
            dst += n;
        }
        if (n < block_size && !crossing) {
            return src - begin;
        }
    }
    bytes::take_text<writes>(src, end, dst, dst_end);
    return src - begin;
}

// The SSE2 form alone, whatever the processor.
inline void copy_text(const unsigned char *&src, const unsigned char *end, unsigned char *&dst,
                      unsigned char *dst_end) {
    const std::ptrdiff_t taken = text_sse2<true>(src, end, dst, dst_end);
    src += taken;
    dst += taken;
}

inline const unsigned char *pass_text(const unsigned char *p, const unsigned char *end) {
    return p + text_sse2<false>(p, end, nullptr, nullptr);
}

// Lanes kept: a row of 16 from this, starting at 16 - k, keeps the first k.
alignas(2 * block) inline constexpr unsigned char first_lanes[2 * block] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The first k lanes of a block kept, the others zero.
TARNEL_ALWAYS_INLINE inline __m128i first_lanes_kept(__m128i v, std::size_t k) {
    return _mm_and_si128(v, load_block(first_lanes + (block - static_cast<std::ptrdiff_t>(k))));
}

// Copies a text shorter than a block, from the block that src has, and ends
// it with a NUL: in one store, which holds the NUL and zeros after it. A
// number's conversion loads the same block, and the store hands its bytes
// to the load at once (a NUL stored apart would make the load wait for both
// stores to reach the cache).
TARNEL_ALWAYS_INLINE inline void copy_block_ended(unsigned char *dst, const unsigned char *src,
                                                  std::size_t length) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), first_lanes_kept(load_block(src), length));
}

// The same for a text of one block to two, from the two blocks that src has:
// one store for each block, the second with the NUL.
TARNEL_ALWAYS_INLINE inline void copy_two_blocks_ended(unsigned char *dst, const unsigned char *src,
                                                       std::size_t length) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), load_block(src));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + block),
                     first_lanes_kept(load_block(src + block), length - block_size));
}

} // namespace blocks

#if defined(TARNEL_SCAN_AVX2)
// The text copy 32 bytes at a time. The same bit masks as text_in_block, a
// bit a byte, with one change: every byte from C0 to FF is taken for a lead
// byte (C0 to DF of two bytes, E0 to EF of three, F0 to FF of four), and the
// second bytes that make a sequence ill-formed (any after C0, C1 and F5 to
// FF, and those out of the narrower ranges after E0, ED, F0 and F4) are
// found by looking up the two nibbles of the byte before and the high nibble
// of the byte. A sequence that is ill-formed then stops the copy at its lead
// byte, where the byte rule stops it: the first fault is at or after that
// lead, and the bytes that such a lead claims lie after it.
namespace avx2 {

constexpr std::ptrdiff_t block = 32;
constexpr std::size_t block_size = 32;

TARNEL_TARGET_AVX2 inline unsigned byte_mask(__m256i bytes) {
    return static_cast<unsigned>(_mm256_movemask_epi8(bytes));
}

TARNEL_TARGET_AVX2 inline __m256i set_bytes(int byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
}

// The bytes of the block that are not plain string text, as not_plain_mask
// finds them: signed, the high bytes are negative, so one comparison finds
// them and the control bytes.
TARNEL_TARGET_AVX2 inline __m256i not_plain_bytes(__m256i v) {
    return _mm256_or_si256(_mm256_cmpgt_epi8(set_bytes(0x20), v),
                           _mm256_or_si256(_mm256_cmpeq_epi8(v, set_bytes('"')),
                                           _mm256_cmpeq_epi8(v, set_bytes('\\'))));
}

// A table of 16 bytes in both halves, for _mm256_shuffle_epi8.
TARNEL_TARGET_AVX2 inline __m256i nibble_table(int b0, int b1, int b2, int b3, int b4, int b5,
                                               int b6, int b7, int b8, int b9, int b10, int b11,
                                               int b12, int b13, int b14, int b15) {
    const auto c = [](int b) { return static_cast<char>(b); };
    return _mm256_setr_epi8(c(b0), c(b1), c(b2), c(b3), c(b4), c(b5), c(b6), c(b7), c(b8), c(b9),
                            c(b10), c(b11), c(b12), c(b13), c(b14), c(b15), c(b0), c(b1), c(b2),
                            c(b3), c(b4), c(b5), c(b6), c(b7), c(b8), c(b9), c(b10), c(b11), c(b12),
                            c(b13), c(b14), c(b15));
}

TARNEL_TARGET_AVX2 inline __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), set_bytes(0x0F));
}

// The bytes of v one place on, the first 0: each byte's predecessor.
TARNEL_TARGET_AVX2 inline __m256i previous_bytes(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

// The same where the block before was read just before v: the first is the
// last byte of before.
TARNEL_TARGET_AVX2 inline __m256i previous_bytes(__m256i v, __m256i before) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 15);
}

// The faults of a second byte that the lead byte before it does not allow,
// a kind a bit: after C0 or C1 (overlong), E0 and 80..9F (overlong), ED and
// A0..BF (a surrogate), F0 and 80..8F (overlong), F4 and 90..BF (above
// U+10FFFF), F5..FF (above U+10FFFF). A byte has the fault whose bit is in
// all three of its lookups; a second byte that is no continuation byte is
// caught by the continuation masks. The lookup by the byte's own high nibble
// also marks, in its two high bits, the lead bytes of three bytes or more
// (E0..FF, bit 6) and of four (F0..FF, bit 7); the other two lookups clear
// them.
constexpr int after_c0 = 0x01, after_e0 = 0x02, after_ed = 0x04, after_f0 = 0x08, after_f4 = 0x10,
              after_f5 = 0x20, of_three = 0x40, of_four = 0x80;

TARNEL_TARGET_AVX2 inline __m256i by_high_nibble(__m256i v) {
    constexpr int any = after_c0 | after_f5;
    const __m256i table = nibble_table(
        0, 0, 0, 0, 0, 0, 0, 0, any | after_e0 | after_f0, any | after_e0 | after_f4,
        any | after_ed | after_f4, any | after_ed | after_f4, 0, 0, of_three, of_three | of_four);
    return _mm256_shuffle_epi8(table, high_nibbles(v));
}

// One bit per second byte that has a fault; own is by_high_nibble(v), prev
// the byte before each.
TARNEL_TARGET_AVX2 inline unsigned bad_second_mask(__m256i own, __m256i prev) {
    const __m256i by_prev_high = nibble_table(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, after_c0, 0,
                                              after_e0 | after_ed, after_f0 | after_f4 | after_f5);
    constexpr int above = after_f5;
    const __m256i by_prev_low =
        nibble_table(after_c0 | after_e0 | after_f0, after_c0, 0, 0, after_f4, above, above, above,
                     above, above, above, above, above, after_ed | above, above, above);
    const __m256i faults = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(by_prev_high, high_nibbles(prev)),
                         _mm256_shuffle_epi8(by_prev_low, _mm256_and_si256(prev, set_bytes(0x0F)))),
        own);
    return byte_mask(_mm256_cmpgt_epi8(faults, _mm256_setzero_si256()));
}

// As blocks::text_in_block, for 32 bytes that hold a high byte.
TARNEL_TARGET_AVX2 inline unsigned text_in_block(__m256i v, unsigned not_plain, unsigned high,
                                                 bool &crossing) {
    // Signed, 80..BF are below -0x40.
    const unsigned continuation = byte_mask(_mm256_cmpgt_epi8(set_bytes(-0x40), v));
    const unsigned leads = high & ~continuation;
    const __m256i own = by_high_nibble(v);
    const unsigned long4 = byte_mask(own);
    const unsigned long3 = byte_mask(_mm256_add_epi8(own, own));
    const unsigned claimed = (leads << 1) | (long3 << 2) | (long4 << 3);
    const unsigned bad = (claimed ^ continuation) | (not_plain & ~claimed & ~leads) |
                         bad_second_mask(own, previous_bytes(v));
    const unsigned cut = (leads & 0x80000000u) | (long3 & 0xC0000000u) | (long4 & 0xE0000000u);
    const unsigned first_mask = bad | cut;
    if (first_mask == 0) {
        crossing = false;
        return block_size;
    }
    const unsigned first = trailing_zeros(first_mask);
    crossing = ((bad >> first) & 1u) == 0;
    const unsigned starts = ~claimed & ((2u << first) - 1u);
    return highest_bit(starts);
}

// Whether v, read right after before, is a whole block of text: plain bytes
// and well-formed sequences, its first bytes in carried (a bit a byte) the
// continuation bytes that the sequence at before's end still needs. Then
// carried_on is what its own last sequence needs of the next block. The
// same masks as text_in_block, with each sequence's claims carried over the
// block's end instead of its start found. A block with a byte that ends the
// text's run (a quote, a backslash, a control byte), as the last block of
// most strings has, is told at once.
TARNEL_TARGET_AVX2 inline bool whole_text_block(__m256i v, __m256i before, unsigned carried,
                                                unsigned &carried_on) {
    // The bytes that are not plain, the high bytes left out.
    const __m256i ends_run =
        _mm256_andnot_si256(_mm256_cmpgt_epi8(set_bytes(0), v), not_plain_bytes(v));
    if (!_mm256_testz_si256(ends_run, ends_run)) {
        return false;
    }
    const unsigned continuation = byte_mask(_mm256_cmpgt_epi8(set_bytes(-0x40), v));
    const unsigned leads = byte_mask(v) & ~continuation;
    const __m256i own = by_high_nibble(v);
    const std::uint64_t claims = std::uint64_t(leads) << 1 |
                                 std::uint64_t(byte_mask(_mm256_add_epi8(own, own))) << 2 |
                                 std::uint64_t(byte_mask(own)) << 3;
    const unsigned claimed = static_cast<unsigned>(claims) | carried;
    carried_on = static_cast<unsigned>(claims >> block);
    return ((claimed ^ continuation) | bad_second_mask(own, previous_bytes(v, before))) == 0;
}

// As blocks::text_sse2, 32 bytes at a time, then 16, then one. Where it
// writes, stores whole blocks, so it may write up to 31 bytes past where dst
// stops, always short of dst_end.
template <bool writes>
TARNEL_TARGET_AVX2 TARNEL_NOINLINE inline std::ptrdiff_t
text_blocks(const unsigned char *src, const unsigned char *end, unsigned char *dst,
            unsigned char *dst_end) {
    const unsigned char *const begin = src;
    // Whole blocks of text first, each address 32 bytes on from the last, so
    // that the next load waits for no mask. From the first block that is not
    // one, or the start of a sequence that the last one cut off, the loop
    // below finds where the text stops.
    __m256i before = _mm256_setzero_si256();
    unsigned carried = 0;
    while (end - src >= block && (!writes || dst_end - dst >= block)) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        unsigned carried_on = 0;
        if (!whole_text_block(v, before, carried, carried_on)) {
            break;
        }
        if constexpr (writes) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
            dst += block;
        }
        before = v;
        carried = carried_on;
        src += block;
    }
    if (carried != 0) {
        do {
            --src;
            if constexpr (writes) {
                --dst;
            }
        } while (is_continuation(*src));
    }
    while (end - src >= block && (!writes || dst_end - dst >= block)) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
        if constexpr (writes) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
        }
        const unsigned not_plain = byte_mask(not_plain_bytes(v));
        if (not_plain == 0) {
            src += block;
            if constexpr (writes) {
                dst += block;
            }
            continue;
        }
        const unsigned high = byte_mask(v);
        unsigned n = 0;
        bool crossing = false;
        if (high == 0) {
            n = trailing_zeros(not_plain);
        } else {
            n = text_in_block(v, not_plain, high, crossing);
        }
        src += n;
        if constexpr (writes) {
            dst += n;
        }
        if (n < block_size && !crossing) {
            return src - begin;
        }
    }
    return (src - begin) + blocks::text_sse2<writes>(src, end, dst, dst_end);
}

// The AVX2 form alone: only where the processor has AVX2.
inline void copy_text(const unsigned char *&src, const unsigned char *end, unsigned char *&dst,
                      unsigned char *dst_end) {
    const std::ptrdiff_t taken = text_blocks<true>(src, end, dst, dst_end);
    src += taken;
    dst += taken;
}

inline const unsigned char *pass_text(const unsigned char *p, const unsigned char *end) {
    return p + text_blocks<false>(p, end, nullptr, nullptr);
}

} // namespace avx2

// Whether the processor runs AVX2 code: from the compiler runtime's record
// of the processor, filled before the program starts.
inline bool has_avx2() {
#if defined(__AVX2__)
    return true;
#else
    return __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

// The text scan the readers use: AVX2 where the processor has it, else
// SSE2. Entered at a string's first high byte, out of line and with its
// pointers passed by value: the string readers stay small enough to be
// inlined into their callers, with their pointers in registers.
template <bool writes>
TARNEL_NOINLINE inline std::ptrdiff_t text_blocks(const unsigned char *src,
                                                  const unsigned char *end, unsigned char *dst,
                                                  unsigned char *dst_end) {
#if defined(TARNEL_SCAN_AVX2)
    if (has_avx2()) {
        return avx2::text_blocks<writes>(src, end, dst, dst_end);
    }
#endif
    return blocks::text_sse2<writes>(src, end, dst, dst_end);
}

TARNEL_ALWAYS_INLINE inline void copy_text(const unsigned char *&src, const unsigned char *end,
                                           unsigned char *&dst, unsigned char *dst_end) {
    const std::ptrdiff_t taken = text_blocks<true>(src, end, dst, dst_end);
    src += taken;
    dst += taken;
}

// Where copy_text would stop with room for everything, nothing written.
TARNEL_ALWAYS_INLINE inline const unsigned char *pass_text(const unsigned char *p,
                                                           const unsigned char *end) {
    return p + text_blocks<false>(p, end, nullptr, nullptr);
}

using blocks::copy_block_ended;
using blocks::copy_digits;
using blocks::copy_plain;
using blocks::copy_two_blocks_ended;
using blocks::digit_bits;
using blocks::skip_digits;
using blocks::skip_plain;
using blocks::skip_spaces;
#else
using bytes::copy_block_ended;
using bytes::copy_digits;
using bytes::copy_plain;
using bytes::copy_text;
using bytes::copy_two_blocks_ended;
using bytes::digit_bits;
using bytes::pass_text;
using bytes::skip_digits;
using bytes::skip_plain;
using bytes::skip_spaces;
#endif

} // namespace scan
} // namespace tarnel

#endif // TARNEL_SCAN_HPP
