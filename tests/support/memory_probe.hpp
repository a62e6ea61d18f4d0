// Memory functions for tests of what a parser allocates and frees: they log
// every call, hand out blocks of exactly the size asked for (so that the
// sanitizer catches a read past the end), fill new bytes with a digit (so
// that a read past the text shows in a converted number), copy on every
// growth while counting the bytes copied, and fail the n-th allocation on
// request.
#ifndef TARNEL_TEST_MEMORY_PROBE_HPP
#define TARNEL_TEST_MEMORY_PROBE_HPP

#include <tarnel.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace tarnel_test {

struct MemoryLog {
    std::map<void *, std::size_t> live; // blocks handed out, not yet freed
    std::size_t allocations = 0;        // malloc_fn and realloc_fn calls
    std::size_t fail_at = 0;            // this allocation fails (from 1); 0: none
    std::size_t malloc_calls = 0;
    std::vector<std::pair<void *, std::size_t>> reallocs; // block passed, size asked
    std::vector<void *> frees;                            // every pointer passed, null included
    std::size_t bytes_copied = 0;                         // by realloc_fn, old bytes kept
    unsigned char fill = '7';
};

// The memory functions take no context, so the log is one per test program.
inline MemoryLog &memory_log() {
    static MemoryLog log;
    return log;
}

inline void reset_memory_log() { memory_log() = MemoryLog(); }

namespace probe_detail {

inline bool allocation_fails() {
    MemoryLog &log = memory_log();
    ++log.allocations;
    return log.allocations == log.fail_at;
}

[[noreturn]] inline void foreign_block(const char *operation, void *block) {
    std::fprintf(stderr, "%s of a block the probe never handed out: %p\n", operation, block);
    std::abort();
}

inline void *new_block(std::size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        std::memset(block, memory_log().fill, size);
        memory_log().live[block] = size;
    }
    return block;
}

} // namespace probe_detail

inline void *probe_malloc(std::size_t size) {
    ++memory_log().malloc_calls;
    return probe_detail::allocation_fails() ? nullptr : probe_detail::new_block(size);
}

// Always moves the block, as a pool or arena allocator might.
inline void *probe_realloc(void *block, std::size_t size) {
    MemoryLog &log = memory_log();
    log.reallocs.emplace_back(block, size);
    if (probe_detail::allocation_fails()) {
        return nullptr;
    }
    std::size_t old_size = 0;
    if (block != nullptr) {
        const auto found = log.live.find(block);
        if (found == log.live.end()) {
            probe_detail::foreign_block("realloc", block);
        }
        old_size = found->second;
    }
    void *grown = probe_detail::new_block(size);
    if (grown == nullptr) {
        return nullptr;
    }
    const std::size_t kept = old_size < size ? old_size : size;
    if (kept != 0) {
        std::memcpy(grown, block, kept);
    }
    log.bytes_copied += kept;
    if (block != nullptr) {
        log.live.erase(block);
        std::free(block);
    }
    return grown;
}

inline void probe_free(void *block) {
    MemoryLog &log = memory_log();
    log.frees.push_back(block);
    if (block == nullptr) {
        return;
    }
    if (log.live.erase(block) == 0) {
        probe_detail::foreign_block("free", block);
    }
    std::free(block);
}

inline json_memory_funcs probe_funcs() { return {probe_malloc, probe_realloc, probe_free}; }

} // namespace tarnel_test

#endif // TARNEL_TEST_MEMORY_PROBE_HPP
