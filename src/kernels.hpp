// The byte rules every lexer and scan tests, the bit helpers, and the scans
// over bytes held in memory that the readers which see the bytes ahead use
// to take whole runs at once: whitespace, plain string bytes, valid UTF-8
// sequences and digits. SSE2 (the x86-64 baseline) looks at 16 bytes at a
// time; every other machine, or a build with TARNEL_SCALAR_SCAN defined,
// looks at one byte at a time.
#ifndef TARNEL_KERNELS_HPP
#define TARNEL_KERNELS_HPP

#include "platform.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(TARNEL_SCALAR_SCAN)
#define TARNEL_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace tarnel {

// Tab, line feed, carriage return and space, as bits of one word.
constexpr std::uint64_t space_bits =
    (1ull << '\t') | (1ull << '\n') | (1ull << '\r') | (1ull << ' ');

// Each takes a byte, or -1 for the end of input, which fails every test.
inline bool is_space(int c) {
    const auto u = static_cast<unsigned>(c); // -1 becomes large and fails the first test
    return u <= ' ' && ((space_bits >> u) & 1u) != 0;
}

inline bool is_digit(int c) { return static_cast<unsigned>(c) - '0' <= 9u; }

// A byte that a string copies unchanged and alone: not the quote, the
// backslash, a control byte or a high byte. One range test, then two
// comparisons.
inline bool is_plain(int c) {
    return static_cast<unsigned>(c) - 0x20u < 0x60u && c != '"' && c != '\\';
}

// Raw UTF-8 (RFC 3629): the sequence length a lead byte starts, 0 if none.
inline int utf8_sequence_length(unsigned lead) {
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

inline bool is_continuation(unsigned byte) { return byte >= 0x80 && byte <= 0xBF; }

// The second byte's range depends on the lead byte: it rules out overlong
// forms, encoded surrogates and values above U+10FFFF.
inline bool second_byte_fits(unsigned lead, unsigned second) {
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
    }
}

// Whether the length bytes at s, of which s[0] is a lead byte that starts
// a sequence of that length, form a well-formed sequence.
inline bool utf8_sequence_valid(const unsigned char *s, int length) {
    if (!second_byte_fits(s[0], s[1])) {
        return false;
    }
    for (int i = 2; i < length; ++i) {
        if (!is_continuation(s[i])) {
            return false;
        }
    }
    return true;
}

namespace scan {

constexpr std::ptrdiff_t block = 16;
constexpr std::size_t block_size = 16;

// Of a mask or word that is not 0.
inline unsigned trailing_zeros(unsigned mask) {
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

// Of a word that is not 0.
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

#if defined(TARNEL_SCAN_SSE2)

TARNEL_ALWAYS_INLINE __m128i load_block(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

TARNEL_ALWAYS_INLINE unsigned byte_mask(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// One bit per byte of the block that is not plain string text. Signed, the
// high bytes are negative, so one comparison finds them and the control bytes.
TARNEL_ALWAYS_INLINE unsigned not_plain_mask(__m128i v) {
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return byte_mask(special);
}

TARNEL_ALWAYS_INLINE unsigned not_digit_mask(__m128i v) {
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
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
TARNEL_ALWAYS_INLINE const unsigned char *
skip_spaces(const unsigned char *p, const unsigned char *end, std::size_t &lines) {
    for (; p != end && is_space(*p); ++p) {
        lines += *p == '\n' ? 1 : 0;
    }
    return p;
}

// One bit per digit among the block of bytes at p.
TARNEL_ALWAYS_INLINE unsigned digit_bits(const unsigned char *p) {
    unsigned bits = 0;
    for (std::ptrdiff_t i = 0; i < block; ++i) {
        bits |= (is_digit(p[i]) ? 1u : 0u) << i;
    }
    return bits;
}

TARNEL_ALWAYS_INLINE const unsigned char *skip_digits(const unsigned char *p,
                                                      const unsigned char *end) {
    while (p != end && is_digit(*p)) {
        ++p;
    }
    return p;
}

// The first byte of [p, end) that is not plain string text, or end.
TARNEL_ALWAYS_INLINE const unsigned char *skip_plain(const unsigned char *p,
                                                     const unsigned char *end) {
    while (p != end && is_plain(*p)) {
        ++p;
    }
    return p;
}

template <bool (*passes)(int)>
TARNEL_ALWAYS_INLINE void copy_while(const unsigned char *&src, const unsigned char *end,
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
TARNEL_ALWAYS_INLINE void copy_plain(const unsigned char *&src, const unsigned char *end,
                                     unsigned char *&dst, unsigned char *dst_end) {
    copy_while<is_plain>(src, end, dst, dst_end);
}

TARNEL_ALWAYS_INLINE void copy_digits(const unsigned char *&src, const unsigned char *end,
                                      unsigned char *&dst, unsigned char *dst_end) {
    copy_while<is_digit>(src, end, dst, dst_end);
}

} // namespace bytes

#if defined(TARNEL_SCAN_SSE2)
namespace blocks {

// Runs of whitespace are mostly a line feed and then indentation, so a block
// is compared with spaces alone; a line feed first, or any other
// whitespace where a block's spaces stop, is taken on its own.
TARNEL_ALWAYS_INLINE const unsigned char *
skip_spaces(const unsigned char *p, const unsigned char *end, std::size_t &lines) {
    if (p != end && *p == '\n') {
        ++lines;
        ++p;
    }
    while (end - p >= block) {
        const unsigned spaces = byte_mask(_mm_cmpeq_epi8(load_block(p), _mm_set1_epi8(' ')));
        if (spaces == 0xFFFFu) {
            p += block;
            continue;
        }
        p += trailing_zeros(spaces ^ 0xFFFFu);
        if (*p > ' ' || !is_space(*p)) {
            return p;
        }
        lines += *p == '\n' ? 1 : 0;
        ++p;
    }
    return bytes::skip_spaces(p, end, lines);
}

// Stores whole blocks, so it may write up to 15 bytes past where dst stops,
// always short of dst_end. True if it stopped at a byte that fails the test.
template <unsigned (*failing_mask)(__m128i)>
TARNEL_ALWAYS_INLINE bool copy_blocks(const unsigned char *&src, const unsigned char *end,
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
        if (failing != 0) {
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

TARNEL_ALWAYS_INLINE unsigned digit_bits(const unsigned char *p) {
    return not_digit_mask(load_block(p)) ^ 0xFFFFu;
}

// The first byte of [p, end) that is not a digit, or end.
TARNEL_ALWAYS_INLINE const unsigned char *skip_digits(const unsigned char *p,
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

TARNEL_ALWAYS_INLINE const unsigned char *skip_plain(const unsigned char *p,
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

TARNEL_ALWAYS_INLINE void copy_plain(const unsigned char *&src, const unsigned char *end,
                                     unsigned char *&dst, unsigned char *dst_end) {
    if (!copy_blocks<not_plain_mask>(src, end, dst, dst_end)) {
        bytes::copy_plain(src, end, dst, dst_end);
    }
}

TARNEL_ALWAYS_INLINE void copy_digits(const unsigned char *&src, const unsigned char *end,
                                      unsigned char *&dst, unsigned char *dst_end) {
    if (!copy_blocks<not_digit_mask>(src, end, dst, dst_end)) {
        bytes::copy_digits(src, end, dst, dst_end);
    }
}

} // namespace blocks
using blocks::copy_digits;
using blocks::copy_plain;
using blocks::digit_bits;
using blocks::skip_digits;
using blocks::skip_plain;
using blocks::skip_spaces;
#else
using bytes::copy_digits;
using bytes::copy_plain;
using bytes::digit_bits;
using bytes::skip_digits;
using bytes::skip_plain;
using bytes::skip_spaces;
#endif

// Length of the well-formed UTF-8 sequence that starts at p and ends before
// end, or 0 if there is none (an invalid or cut-off sequence). The common
// forms first: two bytes, and three bytes whose second byte may be any
// continuation byte.
TARNEL_ALWAYS_INLINE std::ptrdiff_t valid_sequence_at(const unsigned char *p,
                                                      const unsigned char *end) {
    const unsigned lead = p[0];
    const std::ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && is_continuation(p[1]) ? 2 : 0;
    }
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
        return left >= 3 && is_continuation(p[1]) && is_continuation(p[2]) ? 3 : 0;
    }
    const int length = utf8_sequence_length(lead);
    return length != 0 && left >= length && utf8_sequence_valid(p, length) ? length : 0;
}

// Plain string bytes, each stretch of multi-byte sequences after them
// (text in most scripts but Latin) taken sequence by sequence, each whole
// and valid, until a byte for the lexer, the end of the input or the end of
// the room.
TARNEL_ALWAYS_INLINE void copy_string_stretch(const unsigned char *&src, const unsigned char *end,
                                              unsigned char *&dst, unsigned char *room_end) {
    for (;;) {
        copy_plain(src, end, dst, room_end);
        if (src == end || *src < 0x80) {
            return;
        }
        do {
            const std::ptrdiff_t length = valid_sequence_at(src, end);
            if (length == 0 || room_end - dst < length) {
                return;
            }
            for (std::ptrdiff_t i = 0; i < length; ++i) {
                dst[i] = src[i];
            }
            src += length;
            dst += length;
        } while (src != end && *src >= 0x80);
    }
}

} // namespace scan
} // namespace tarnel

#endif // TARNEL_KERNELS_HPP
