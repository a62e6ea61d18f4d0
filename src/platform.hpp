// What depends on the compiler or the C library rather than on the
// language: attributes, the bounds of a stdio stream's filled buffer and its
// lock, and the "C" locale.
#ifndef TARNEL_PLATFORM_HPP
#define TARNEL_PLATFORM_HPP

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#if defined(__FreeBSD__) || defined(__APPLE__)
#include <xlocale.h>
#endif
#if defined(__has_include)
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define TARNEL_KNOWS_SINGLE_THREADED 1
#endif
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TARNEL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#define TARNEL_NOINLINE __attribute__((noinline))
#define TARNEL_ALWAYS_INLINE __attribute__((always_inline))
// A function called only on a rare path (an error, a growth): the paths
// that lead to it are laid out apart from the common ones.
#define TARNEL_COLD __attribute__((cold))
#else
#define TARNEL_ALWAYS_INLINE
#define TARNEL_COLD
#define TARNEL_PRINTF_FORMAT(fmt, args)
#define TARNEL_NOINLINE
#endif

namespace tarnel {

// Which way a branch mostly goes, so that the compiler lays the common path
// out straight, without a jump taken.
template <bool usual>
TARNEL_ALWAYS_INLINE inline bool expect(bool condition) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_expect(condition, usual) != 0;
#else
    return condition;
#endif
}
TARNEL_ALWAYS_INLINE inline bool likely(bool condition) { return expect<true>(condition); }
TARNEL_ALWAYS_INLINE inline bool unlikely(bool condition) { return expect<false>(condition); }

// The pointer p, which the compiler may not see through: code that takes a
// branch for each of a set of constants keeps its branches, instead of
// folding them into the arithmetic they stand for.
TARNEL_ALWAYS_INLINE inline const unsigned char *opaque(const unsigned char *p) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__ volatile("" : "+r"(p));
#endif
    return p;
}

// The bytes a stdio stream holds in its buffer: what getc_unlocked hands
// out, one by one, before it next reads from the file. The C libraries that
// declare the buffer's bounds in <stdio.h> let a reader take them in runs;
// elsewhere, or in a build with TARNEL_NO_STDIO_BUFFER defined, a stream is
// read byte by byte.
#if defined(__GLIBC__) && !defined(TARNEL_NO_STDIO_BUFFER)
#define TARNEL_STDIO_BUFFER_VISIBLE 1
inline const unsigned char *stdio_buffered(FILE *stream) {
    return reinterpret_cast<const unsigned char *>(stream->_IO_read_ptr);
}
inline const unsigned char *stdio_buffered_end(FILE *stream) {
    return reinterpret_cast<const unsigned char *>(stream->_IO_read_end);
}
inline void stdio_take_buffered(FILE *stream, const unsigned char *to) {
    stream->_IO_read_ptr += to - stdio_buffered(stream);
}
#elif (defined(__FreeBSD__) || defined(__APPLE__)) && !defined(TARNEL_NO_STDIO_BUFFER)
#define TARNEL_STDIO_BUFFER_VISIBLE 1
inline const unsigned char *stdio_buffered(FILE *stream) { return stream->_p; }
inline const unsigned char *stdio_buffered_end(FILE *stream) {
    return stream->_r > 0 ? stream->_p + stream->_r : stream->_p;
}
inline void stdio_take_buffered(FILE *stream, const unsigned char *to) {
    const auto taken = to - stdio_buffered(stream);
    stream->_p += taken;
    stream->_r -= static_cast<int>(taken);
}
#endif

// Whether the stream's locking is its caller's (__fsetlocking with
// FSETLOCKING_BYCALLER): glibc's own calls then take no lock on it.
inline bool locked_by_caller(FILE *stream) {
#if defined(__GLIBC__) && defined(_IO_USER_LOCK)
    return (stream->_flags & _IO_USER_LOCK) != 0;
#else
    (void)stream;
    return false;
#endif
}

// A stdio stream held for the reads of one call, so that no other thread's
// use of the stream falls between them. The lock, two atomic operations, is
// left out where glibc's own getc leaves it out: where the C library says
// that the process has never had a second thread (glibc 2.32 on), and on a
// stream whose caller took its locking over. The choice is made once per
// call and kept, so that an unlock always matches a lock.
class StreamLock {
public:
    explicit StreamLock(FILE *stream) : locked_(needs_lock(stream) ? stream : nullptr) {
        if (locked_ != nullptr) {
            flockfile(locked_);
        }
    }
    ~StreamLock() {
        if (locked_ != nullptr) {
            funlockfile(locked_);
        }
    }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    static bool needs_lock(FILE *stream) {
#if defined(TARNEL_KNOWS_SINGLE_THREADED)
        if (__libc_single_threaded != 0) {
            return false;
        }
#endif
        return !locked_by_caller(stream);
    }

    FILE *const locked_;
};

// strtod as in the "C" locale, whatever the locale of the process or thread.
inline double strtod_c_locale(const char *text) {
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0)) {
        return std::strtod(text, nullptr);
    }
    const double value = strtod_l(text, nullptr, c_locale);
    freelocale(c_locale);
    return value;
}

} // namespace tarnel

#endif // TARNEL_PLATFORM_HPP
