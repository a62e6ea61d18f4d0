// The checks that the fuzz targets run on arbitrary bytes and that the tests
// run on known inputs. Each returns an empty string when the library kept
// its promises, else a report of the first fault.
#ifndef TARNEL_TEST_FUZZ_CHECKS_HPP
#define TARNEL_TEST_FUZZ_CHECKS_HPP

#include <tarnel.h>

#include "memory_probe.hpp"
#include "trace.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel_test {

// ---------------------------------------------------------------------------
// Oracles, written apart from the library's own lexers.

// True when text[0, length) is exactly one number of the JSON grammar.
inline bool is_json_number_text(const char *text, std::size_t length) {
    std::size_t i = 0;
    auto digit_at = [&](std::size_t at) {
        return at < length && text[at] >= '0' && text[at] <= '9';
    };
    auto run_of_digits = [&]() {
        const std::size_t start = i;
        while (digit_at(i)) {
            ++i;
        }
        return i > start;
    };
    if (i < length && text[i] == '-') {
        ++i;
    }
    if (i < length && text[i] == '0') {
        ++i;
    } else if (!run_of_digits()) {
        return false;
    }
    if (i < length && text[i] == '.') {
        ++i;
        if (!run_of_digits()) {
            return false;
        }
    }
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < length && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!run_of_digits()) {
            return false;
        }
    }
    return i == length;
}

// True when text[0, length) is well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF. NUL bytes (from \u0000) are fine.
inline bool is_well_formed_utf8(const char *text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t size = 1;
        std::uint32_t code_point = lead;
        std::uint32_t smallest = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                size = 2, code_point = lead & 0x1Fu, smallest = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                size = 3, code_point = lead & 0x0Fu, smallest = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                size = 4, code_point = lead & 0x07u, smallest = 0x10000;
            } else {
                return false;
            }
            if (length - i < size) {
                return false;
            }
            for (std::size_t j = 1; j < size; ++j) {
                const auto byte = static_cast<unsigned char>(text[i + j]);
                if ((byte & 0xC0) != 0x80) {
                    return false;
                }
                code_point = (code_point << 6) | (byte & 0x3Fu);
            }
            if (code_point < smallest || code_point > 0x10FFFF ||
                (code_point >= 0xD800 && code_point <= 0xDFFF)) {
                return false;
            }
        }
        i += size;
    }
    return true;
}

inline bool is_token(json_token kind) { return kind >= JSON_TOK_ERROR && kind <= JSON_TOK_NULL; }

inline std::string token_text(json_token kind) {
    return is_token(kind) ? token_name(kind) : "token " + std::to_string(static_cast<int>(kind));
}

// What a fuzz target does with a report: print it and stop, so that
// libFuzzer keeps the input.
inline void abort_on_fault(const std::string &report) {
    if (!report.empty()) {
        std::fprintf(stderr, "%s\n", report.c_str());
        std::abort();
    }
}

// ---------------------------------------------------------------------------
// A session that mixes every call of the interface, steered by the input.

// Picks the calls made between tokens from the input's own bytes, read from
// the end backwards, so that the fuzzer steers text and calls at once. Bytes
// below 0xC0 ask for json_next: plain JSON is simply read through.
class Choices {
public:
    explicit Choices(const std::string &bytes) : bytes_(bytes) {}

    unsigned next() {
        if (bytes_.empty()) {
            return 0;
        }
        const std::size_t index = bytes_.size() - 1 - taken_++ % bytes_.size();
        return static_cast<unsigned char>(bytes_[index]);
    }

private:
    const std::string &bytes_;
    std::size_t taken_ = 0;
};

// Runs one parser to the end of its input through json_next, json_peek,
// json_skip, json_skip_until, json_source_get, json_source_peek, json_reset
// and json_set_streaming, and checks each answer against a model of what
// the library promises: the sticky error, the token taken ahead, the open
// containers, the texts against the input bytes, the counters.
class Session {
public:
    // A shadow, when given, is a second parser over the same bytes that
    // gets the same calls, except that its skips are the loops over
    // json_next that the skips promise to be; the two must agree.
    Session(json_parser *parser, const std::string &bytes, bool streaming,
            json_parser *shadow = nullptr)
        : parser_(parser), shadow_(shadow), bytes_(bytes), choices_(bytes), streaming_(streaming),
          newlines_(bytes.size() + 1, 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            newlines_[i + 1] = newlines_[i] + (bytes[i] == '\n' ? 1 : 0);
        }
        json_set_streaming(parser_, streaming);
        if (shadow_ != nullptr) {
            json_set_streaming(shadow_, streaming);
        }
    }

    // An empty string when the session reached the end of the input and
    // every answer was right.
    std::string run() {
        // Calls that read nothing are followed by a json_next within a few
        // calls, and between two resets some byte is consumed, so a bound
        // linear in the input catches a parser that stops making progress.
        const std::size_t max_calls = 16 * (bytes_.size() + 4);
        constexpr unsigned max_idle_calls = 3;
        unsigned idle = 0;
        for (calls_ = 0; calls_ < max_calls; ++calls_) {
            const unsigned choice = choices_.next();
            json_token ended = no_token;
            if (choice < 0xC0 || idle >= max_idle_calls) {
                ended = step_next();
                idle = 0;
            } else {
                switch (choice & 7) {
                case 1:
                    ended = step_skip();
                    break;
                case 2:
                    ended = step_skip_until(skip_kind(choices_.next()));
                    break;
                case 3:
                    step_source_get();
                    break;
                case 4:
                    step_source_peek();
                    break;
                case 5:
                    step_reset();
                    break;
                case 6:
                    step_toggle_streaming();
                    break;
                default:
                    step_peek();
                    break;
                }
                idle = ended == no_token ? idle + 1 : 0;
            }
            check_state();
            if (!fault_.empty()) {
                return fault_;
            }
            if (ended == JSON_TOK_DONE || ended == JSON_TOK_ERROR) {
                if (json_source_peek(parser_) == -1) {
                    return fault_;
                }
                step_reset();
            }
        }
        return "no end of the input after " + std::to_string(max_calls) + " calls";
    }

    // One line per call: what was called, its answer and the counters, so
    // that sessions over different source kinds can be compared.
    const std::string &log() const { return log_; }

private:
    static constexpr json_token no_token = static_cast<json_token>(0);

    static json_token skip_kind(unsigned choice) {
        return static_cast<json_token>(JSON_TOK_ERROR +
                                       choice % (JSON_TOK_NULL - JSON_TOK_ERROR + 1));
    }

    static json_token end_of(json_token kind) {
        return kind == JSON_TOK_ARRAY ? JSON_TOK_ARRAY_END : JSON_TOK_OBJECT_END;
    }

    std::size_t position() const { return json_get_position(parser_); }

    int byte_at(std::size_t at) const {
        return at < bytes_.size() ? static_cast<unsigned char>(bytes_[at]) : -1;
    }

    void fail(const std::string &what) {
        if (fault_.empty()) {
            fault_ = what + " (call " + std::to_string(calls_) + ", position " +
                     std::to_string(position()) + ")";
        }
    }

    void note(char call, int answer) {
        log_ += call;
        log_ += answer < 0 ? " -" : " ";
        append_number(log_, static_cast<std::uint64_t>(answer < 0 ? -answer : answer));
        log_ += " @";
        append_number(log_, position());
        log_ += " L";
        append_number(log_, json_get_lineno(parser_));
        log_ += " d";
        append_number(log_, json_get_depth(parser_));
        const char *message = json_get_error(parser_);
        if (message != nullptr) {
            log_ += " \"";
            log_ += message;
            log_ += '"';
        }
        log_ += '\n';
    }

    void note_text() {
        std::size_t length = 0;
        const char *text = json_get_string(parser_, &length);
        log_ += "  text ";
        append_hex(log_, text, length);
        log_ += '\n';
    }

    // The model's error message must match the parser's.
    void check_message() {
        const char *message = json_get_error(parser_);
        if (message == nullptr || message[0] == '\0') {
            fail("an error without a message");
        } else if (std::memchr(message, '\0', JSON_MESSAGE_SIZE) == nullptr) {
            fail("an error message without its NUL");
        }
    }

    // After a token the caller saw being read: the model follows it.
    void on_read(json_token kind, std::size_t before) {
        const std::size_t after = position();
        const std::size_t depth = json_get_depth(parser_);
        switch (kind) {
        case JSON_TOK_ERROR:
            failed_ = true;
            check_message();
            // A '{' or '[' where a member name belongs has opened its
            // container before the error.
            if (depth == open_.size() + 1) {
                const json_token context = json_get_context(parser_, nullptr);
                if (context != JSON_TOK_ARRAY && context != JSON_TOK_OBJECT) {
                    fail("a new container of kind " + token_text(context));
                }
                open_.push_back(context);
            }
            break;
        case JSON_TOK_ARRAY:
        case JSON_TOK_OBJECT: {
            open_.push_back(kind);
            std::size_t count = 1;
            if (json_get_context(parser_, &count) != kind || count != 0) {
                fail("a new " + token_text(kind) + " whose context is not itself with count 0");
            }
            if (byte_at(after - 1) != (kind == JSON_TOK_ARRAY ? '[' : '{')) {
                fail(token_text(kind) + " not read from its bracket");
            }
            break;
        }
        case JSON_TOK_ARRAY_END:
        case JSON_TOK_OBJECT_END:
            if (open_.empty() || end_of(open_.back()) != kind) {
                fail(token_text(kind) + " that closes no open container of its kind");
            } else {
                open_.pop_back();
            }
            if (byte_at(after - 1) != (kind == JSON_TOK_ARRAY_END ? ']' : '}')) {
                fail(token_text(kind) + " not read from its bracket");
            }
            break;
        case JSON_TOK_DONE:
            if (!open_.empty()) {
                fail("done while a container is open");
            }
            break;
        case JSON_TOK_STRING:
            check_string(before, after);
            break;
        case JSON_TOK_NUMBER:
            check_number(after);
            break;
        default:
            check_keyword(kind, after);
            break;
        }
        if (depth != open_.size()) {
            fail("depth " + std::to_string(depth) + " after " + token_text(kind) + ", not " +
                 std::to_string(open_.size()));
        }
    }

    // The decoded text is valid UTF-8, ends in its NUL, is no longer than
    // the literal, and the literal ended with a quote.
    void check_string(std::size_t before, std::size_t after) {
        std::size_t length = 0;
        const char *text = json_get_string(parser_, &length);
        if (length == 0 || text[length - 1] != '\0') {
            fail("a string token's text without its NUL");
            return;
        }
        if (!is_well_formed_utf8(text, length - 1)) {
            fail("a string token's text is not well-formed UTF-8");
        }
        if (after < before + 2 || length - 1 > after - before - 2) {
            fail("a string token's text longer than its literal");
        }
        if (byte_at(after - 1) != '"') {
            fail("a string token that did not end at a quote");
        }
    }

    // The text is the number exactly as it stands in the input just before
    // the position, it follows the grammar, and its value is strtod's
    // (these programs run in the "C" locale).
    void check_number(std::size_t after) {
        std::size_t length = 0;
        const char *text = json_get_string(parser_, &length);
        if (length < 2 || text[length - 1] != '\0') {
            fail("a number token's text without its NUL");
            return;
        }
        const std::size_t size = length - 1;
        if (size > after || bytes_.compare(after - size, size, text, size) != 0) {
            fail("a number token's text is not the input before the position");
        }
        if (!is_json_number_text(text, size)) {
            fail("a number token's text breaks the number grammar");
        }
        const double expected = std::strtod(text, nullptr);
        const double value = json_get_number(parser_);
        if (std::memcmp(&expected, &value, sizeof value) != 0) {
            fail("json_get_number differs from strtod for " + std::string(text, size));
        }
    }

    void check_keyword(json_token kind, std::size_t after) {
        const char *word = kind == JSON_TOK_TRUE    ? "true"
                           : kind == JSON_TOK_FALSE ? "false"
                           : kind == JSON_TOK_NULL  ? "null"
                                                    : nullptr;
        if (word == nullptr) {
            fail("json_next returned " + token_text(kind));
            return;
        }
        const std::size_t size = std::strlen(word);
        if (size > after || bytes_.compare(after - size, size, word) != 0) {
            fail(token_text(kind) + " not read from its keyword");
        }
    }

    // After a skip the model takes the parser's frames. A json_skip never
    // goes below the container it began in, or just its end, so the frames
    // below both depths must be those of the model; json_skip_until may
    // close containers and open new ones in their places.
    void follow_frames(bool enclosing_kept) {
        const std::size_t depth = json_get_depth(parser_);
        const std::size_t kept = depth < open_.size() ? depth : open_.size();
        for (std::size_t i = 0; enclosing_kept && i < kept; ++i) {
            if (parser_->stack[i].kind != open_[i]) {
                fail("a skip changed an enclosing container");
                return;
            }
        }
        open_.assign(depth, JSON_TOK_ARRAY);
        for (std::size_t i = 0; i < depth; ++i) {
            open_[i] = parser_->stack[i].kind;
        }
    }

    // A call made while the parser has failed, or while json_peek holds a
    // token, reads nothing. Returns true when the call was such a one.
    bool answered_without_reading(json_token answer, std::size_t before, json_token expected_ahead,
                                  bool was_failed) {
        if (was_failed) {
            if (answer != JSON_TOK_ERROR) {
                fail("a failed parser returned " + token_text(answer));
            }
        } else if (expected_ahead != no_token) {
            if (answer != expected_ahead) {
                fail("returned " + token_text(answer) + " instead of the token taken ahead, " +
                     token_text(expected_ahead));
            }
            pending_ = no_token;
            // Only an error taken ahead before json_reset comes back while
            // the parser is not failed: it carries no message.
            if (answer == JSON_TOK_ERROR && json_get_error(parser_) != nullptr) {
                fail("an error taken ahead before json_reset came back with a message");
            }
        } else {
            return false;
        }
        if (position() != before) {
            fail("read input although it had its answer already");
        }
        return true;
    }

    // The shadow's answer to the same call must be the same, and so must
    // everything it shows afterwards.
    void compare_shadow(const char *call, int answer, int shadow_answer) {
        if (shadow_ == nullptr) {
            return;
        }
        const char *message = json_get_error(parser_);
        const char *shadow_message = json_get_error(shadow_);
        std::size_t count = 0;
        std::size_t shadow_count = 0;
        if (answer != shadow_answer || position() != json_get_position(shadow_) ||
            json_get_lineno(parser_) != json_get_lineno(shadow_) ||
            json_get_depth(parser_) != json_get_depth(shadow_) ||
            json_get_context(parser_, &count) != json_get_context(shadow_, &shadow_count) ||
            count != shadow_count || (message == nullptr) != (shadow_message == nullptr) ||
            (message != nullptr && std::strcmp(message, shadow_message) != 0)) {
            fail(std::string(call) + " answered " + std::to_string(answer) + " at " +
                 std::to_string(position()) + ", its loop over json_next " +
                 std::to_string(shadow_answer) + " at " +
                 std::to_string(json_get_position(shadow_)));
        }
    }

    template <class Call>
    void shadow_call(const char *name, int answer, Call call) {
        if (shadow_ != nullptr) {
            compare_shadow(name, answer, call(shadow_));
        }
    }

    // After a skip every open frame, not only the innermost, must be the
    // shadow's.
    void compare_shadow_frames(const char *call) {
        if (shadow_ == nullptr || !fault_.empty()) {
            return;
        }
        const std::size_t depth = json_get_depth(parser_);
        for (std::size_t i = 0; i < depth; ++i) {
            if (parser_->stack[i].kind != shadow_->stack[i].kind ||
                parser_->stack[i].count != shadow_->stack[i].count) {
                fail(std::string(call) + " left frame " + std::to_string(i) +
                     " unlike its loop over json_next");
                return;
            }
        }
    }

    json_token step_next() {
        const std::size_t before = position();
        const bool was_failed = failed_;
        const json_token ahead = pending_;
        const json_token kind = json_next(parser_);
        shadow_call("json_next", kind, [](json_parser *p) { return json_next(p); });
        note('n', kind);
        if (!is_token(kind)) {
            fail("json_next returned " + token_text(kind));
            return JSON_TOK_ERROR;
        }
        if (!answered_without_reading(kind, before, ahead, was_failed)) {
            on_read(kind, before);
        }
        if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
            note_text();
        }
        return kind;
    }

    void step_peek() {
        const std::size_t before = position();
        const json_token kind = json_peek(parser_);
        shadow_call("json_peek", kind, [](json_parser *p) { return json_peek(p); });
        note('p', kind);
        if (!is_token(kind)) {
            fail("json_peek returned " + token_text(kind));
            return;
        }
        if (pending_ != no_token || failed_) {
            const json_token expected = pending_ != no_token ? pending_ : JSON_TOK_ERROR;
            if (kind != expected || position() != before) {
                fail("json_peek returned " + token_text(kind) + " or read, with " +
                     token_text(expected) + " due");
            }
        } else {
            on_read(kind, before);
        }
        pending_ = kind;
        const std::size_t after = position();
        if (json_peek(parser_) != kind || position() != after) {
            fail("a second json_peek did not repeat the first");
        }
    }

    // What one skip may leave, judged when nothing was taken ahead.
    void check_skip(json_token answer, std::size_t depth_before, json_token innermost) {
        const std::size_t depth = json_get_depth(parser_);
        switch (answer) {
        case JSON_TOK_ERROR:
            if (depth < depth_before) {
                fail("a failed skip closed a container it had not opened");
            }
            break;
        case JSON_TOK_DONE:
            if (depth != 0 || depth_before != 0) {
                fail("a skip ended in done inside a container");
            }
            break;
        case JSON_TOK_ARRAY_END:
        case JSON_TOK_OBJECT_END:
            if (depth + 1 != depth_before || end_of(innermost) != answer) {
                fail("skipping " + token_text(answer) +
                     " did not close just the innermost container");
            }
            break;
        default:
            if (depth != depth_before) {
                fail("skipping a value that began with " + token_text(answer) +
                     " changed the depth");
            }
            break;
        }
    }

    // Common to both skips: the answer when the parser has failed or holds
    // a replayed error, the model's state afterwards. Returns true when the
    // skip read the input.
    bool after_skip(json_token answer, std::size_t before, json_token ahead, bool was_failed) {
        if (!is_token(answer)) {
            fail("a skip returned " + token_text(answer));
            return false;
        }
        if (was_failed || ahead == JSON_TOK_ERROR) {
            answered_without_reading(answer, before, ahead, was_failed);
            return false;
        }
        pending_ = no_token;
        if (answer == JSON_TOK_ERROR) {
            failed_ = true;
            check_message();
        }
        return true;
    }

    json_token step_skip() {
        const std::size_t before = position();
        const std::size_t depth_before = open_.size();
        const json_token innermost = open_.empty() ? JSON_TOK_DONE : open_.back();
        const json_token ahead = pending_;
        const bool was_failed = failed_;
        const json_token answer = json_skip(parser_);
        shadow_call("json_skip", answer, skip_by_next);
        compare_shadow_frames("json_skip");
        note('s', answer);
        if (after_skip(answer, before, ahead, was_failed)) {
            if (ahead == no_token) {
                check_skip(answer, depth_before, innermost);
            }
            follow_frames(true);
        }
        return answer;
    }

    json_token step_skip_until(json_token kind) {
        const std::size_t before = position();
        const std::size_t depth_before = open_.size();
        const json_token ahead = pending_;
        const bool was_failed = failed_;
        const json_token answer = json_skip_until(parser_, kind);
        shadow_call("json_skip_until", answer,
                    [kind](json_parser *p) { return skip_until_by_next(p, kind); });
        compare_shadow_frames("json_skip_until");
        note('u', answer);
        if (after_skip(answer, before, ahead, was_failed)) {
            if (answer != kind && answer != JSON_TOK_ERROR && answer != JSON_TOK_DONE) {
                fail("skipping until " + token_text(kind) + " returned " + token_text(answer));
            }
            const std::size_t depth = json_get_depth(parser_);
            if (ahead == no_token && answer != JSON_TOK_ERROR) {
                const bool closes = answer == JSON_TOK_ARRAY_END || answer == JSON_TOK_OBJECT_END;
                if (answer == JSON_TOK_DONE
                        ? depth != 0
                        : (closes ? depth >= depth_before : depth > depth_before)) {
                    fail("skipping until " + token_text(kind) + " left depth " +
                         std::to_string(depth) + " from " + std::to_string(depth_before));
                }
            }
            follow_frames(false);
        }
        return answer;
    }

    void step_source_get() {
        const std::size_t before = position();
        const std::size_t line = json_get_lineno(parser_);
        const int expected = byte_at(before);
        const int c = json_source_get(parser_);
        shadow_call("json_source_get", c, json_source_get);
        note('g', c);
        if (c != expected) {
            fail("json_source_get gave " + std::to_string(c) + ", not " + std::to_string(expected));
        }
        if (position() != before + (c == -1 ? 0 : 1) ||
            json_get_lineno(parser_) != line + (c == '\n' ? 1 : 0)) {
            fail("json_source_get moved the counters wrongly");
        }
    }

    void step_source_peek() {
        const std::size_t before = position();
        const int c = json_source_peek(parser_);
        shadow_call("json_source_peek", c, json_source_peek);
        note('k', c);
        if (c != byte_at(before) || position() != before) {
            fail("json_source_peek gave " + std::to_string(c) + " or moved");
        }
    }

    void step_reset() {
        json_reset(parser_);
        shadow_call("json_reset", 0, [](json_parser *p) {
            json_reset(p);
            return 0;
        });
        note('r', 0);
        failed_ = false;
        open_.clear();
        if (json_get_error(parser_) != nullptr || json_get_depth(parser_) != 0 ||
            json_get_context(parser_, nullptr) != JSON_TOK_DONE) {
            fail("json_reset left an error or an open container");
        }
    }

    void step_toggle_streaming() {
        streaming_ = !streaming_;
        json_set_streaming(parser_, streaming_);
        const bool streaming = streaming_;
        shadow_call("json_set_streaming", 0, [streaming](json_parser *p) {
            json_set_streaming(p, streaming);
            return 0;
        });
        note('t', streaming_ ? 1 : 0);
    }

    // What holds after every call.
    void check_state() {
        const std::size_t at = position();
        if (at < last_position_ || at > bytes_.size()) {
            fail("position " + std::to_string(at) + " after " + std::to_string(last_position_));
        }
        last_position_ = at;
        const std::size_t line = json_get_lineno(parser_);
        if (line < last_line_ || (at <= bytes_.size() && line - 1 > newlines_[at])) {
            fail("line " + std::to_string(line) + " is more than the line feeds read allow");
        }
        last_line_ = line;
        if ((json_get_error(parser_) != nullptr) != failed_) {
            fail(failed_ ? "the error was lost" : "an error that no answer showed");
        }
        std::size_t length = 0;
        const char *text = json_get_string(parser_, &length);
        if (text == nullptr || (parser_->text != nullptr && length > parser_->text_capacity)) {
            fail("json_get_string gave no text or a length beyond the buffer");
        }
        json_get_number(parser_); // must stay within the text, also after an error
        if (json_get_depth(parser_) != open_.size()) {
            fail("depth " + std::to_string(json_get_depth(parser_)) + ", not " +
                 std::to_string(open_.size()));
        }
        std::size_t count = 0;
        const json_token context = json_get_context(parser_, &count);
        if (context != (open_.empty() ? JSON_TOK_DONE : open_.back())) {
            fail("context " + token_text(context) + " is not the innermost open container");
        }
    }

    json_parser *parser_;
    json_parser *shadow_;
    const std::string &bytes_;
    Choices choices_;
    bool streaming_;
    std::vector<std::size_t> newlines_; // line feeds in bytes_[0, i)
    std::string log_;
    std::string fault_;
    std::size_t calls_ = 0;
    std::size_t last_position_ = 0;
    std::size_t last_line_ = 1;
    // The model.
    std::vector<json_token> open_;
    json_token pending_ = no_token;
    bool failed_ = false;
};

namespace fuzz_detail {

// Runs a session over an opened parser and closes it.
inline std::string run_session(json_parser *parser, const std::string &bytes, bool streaming,
                               std::string &log, json_parser *shadow = nullptr) {
    Session session(parser, bytes, streaming, shadow);
    std::string fault = session.run();
    json_close(parser);
    log = session.log();
    return fault;
}

} // namespace fuzz_detail

// A session over the bytes from a buffer (beside a shadow whose skips are
// loops over json_next), a stream and a callback that gives high bytes in
// signed form, with streaming on and off at the start; each must be right
// on its own and the three must agree call by call.
inline std::string check_session(const std::string &bytes) {
    for (bool streaming : {true, false}) {
        const std::string mode = streaming ? ", streaming on: " : ", streaming off: ";
        std::string logs[3];
        std::string faults[3];
        {
            json_parser parser;
            json_parser shadow;
            OpenedSource source(&parser, Source::buffer, bytes);
            OpenedSource shadow_source(&shadow, Source::buffer, bytes);
            faults[0] = fuzz_detail::run_session(&parser, bytes, streaming, logs[0], &shadow);
            json_close(&shadow);
        }
        {
            json_parser parser;
            OpenedSource source(&parser, Source::stream, bytes);
            faults[1] = fuzz_detail::run_session(&parser, bytes, streaming, logs[1]);
        }
        {
            json_parser parser;
            OpenedVariant source(&parser, Variant::signed_callback, bytes);
            faults[2] = fuzz_detail::run_session(&parser, bytes, streaming, logs[2]);
        }
        const char *const names[] = {"buffer", "stream", "signed callback"};
        for (int i = 0; i < 3; ++i) {
            std::string report = faults[i];
            if (report.empty() && i != 0) {
                report = first_difference(names[0], logs[0], names[i], logs[i]);
            }
            if (!report.empty()) {
                return names[i] + mode + report + "\n  input: " + printable(bytes);
            }
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Failing allocations.

// What a caller can observe after one token.
struct Observation {
    json_token token;
    std::size_t position;
    std::size_t lineno;
    std::size_t depth;
    json_token context;
    std::size_t count;
    std::string text;
    std::size_t capacity;
    std::string error;
};

// Fills seen in place, keeping the capacity of its strings.
inline void observe(json_parser *parser, json_token token, Observation &seen) {
    seen.token = token;
    seen.position = json_get_position(parser);
    seen.lineno = json_get_lineno(parser);
    seen.depth = json_get_depth(parser);
    seen.count = 0;
    seen.context = json_get_context(parser, &seen.count);
    seen.capacity = parser->text_capacity;
    seen.text.clear();
    if (token == JSON_TOK_STRING || token == JSON_TOK_NUMBER) {
        std::size_t length = 0;
        const char *text = json_get_string(parser, &length);
        seen.text.assign(text, length);
    }
    const char *message = json_get_error(parser);
    seen.error.assign(message != nullptr ? message : "");
}

inline std::string describe(const Observation &seen) {
    std::string out = token_text(seen.token) + " @" + std::to_string(seen.position) + " L" +
                      std::to_string(seen.lineno) + " d" + std::to_string(seen.depth) + " " +
                      token_text(seen.context) + ":" + std::to_string(seen.count) + " cap" +
                      std::to_string(seen.capacity);
    if (!seen.text.empty()) {
        out += " text " + printable(seen.text, 40);
    }
    if (!seen.error.empty()) {
        out += " \"" + seen.error + "\"";
    }
    return out;
}

// Equal up to where the reading began: positions and lines count on from
// a start, and the text buffer may have grown before.
inline bool same_from(const Observation &a, const Observation &b, std::size_t position_offset,
                      std::size_t line_offset) {
    return a.token == b.token && a.position == b.position + position_offset &&
           a.lineno == b.lineno + line_offset && a.depth == b.depth && a.context == b.context &&
           a.count == b.count && a.text == b.text && a.error == b.error;
}

inline bool same(const Observation &a, const Observation &b) {
    return same_from(a, b, 0, 0) && a.capacity == b.capacity;
}

// The reading loop of trace_parser, one token at a time: json_reset after
// every JSON_TOK_DONE and JSON_TOK_ERROR until the source ends.
class ObservedReader {
public:
    ObservedReader(json_parser *parser, std::size_t max_tokens)
        : parser_(parser), max_tokens_(max_tokens) {}

    // False at the end of the input, or when the tokens exceed the bound.
    bool next(Observation &seen) {
        if (ended_ || tokens_ == max_tokens_) {
            return false;
        }
        ++tokens_;
        observe(parser_, json_next(parser_), seen);
        if (seen.token == JSON_TOK_DONE || seen.token == JSON_TOK_ERROR) {
            if (json_source_peek(parser_) == -1) {
                ended_ = true;
            } else {
                json_reset(parser_);
            }
        }
        return true;
    }

    // True when the input ended within the bound.
    bool ended() const { return ended_; }
    std::size_t tokens() const { return tokens_; }

private:
    json_parser *parser_;
    std::size_t max_tokens_;
    std::size_t tokens_ = 0;
    bool ended_ = false;
};

// A parser may hold at most its two blocks, the stack and the text.
constexpr std::size_t max_live_blocks = 2;

struct SweepResult {
    std::size_t allocations = 0; // made by the unfailed parse, so also the runs
    std::string fault;
};

namespace fuzz_detail {

inline std::size_t token_bound(const std::string &bytes) { return 4 * bytes.size() + 16; }

inline void open_probed(json_parser *parser, bool streaming) {
    const json_memory_funcs funcs = probe_funcs();
    json_set_allocator(parser, &funcs);
    json_set_streaming(parser, streaming);
}

inline std::string too_many_blocks() {
    return memory_log().live.size() > max_live_blocks
               ? std::to_string(memory_log().live.size()) + " blocks live at once"
               : std::string();
}

// Reads a parser that resumed after a failure and a new parser over the
// rest of the input in step: the same tokens, counters moved by where the
// rest began.
inline std::string compare_with_new_parser(json_parser *resumed, const std::string &rest,
                                           Source kind, bool streaming, std::size_t position_offset,
                                           std::size_t line_offset) {
    json_parser fresh;
    OpenedSource fresh_source(&fresh, kind, rest);
    json_set_streaming(&fresh, streaming);
    ObservedReader resumed_reader(resumed, token_bound(rest));
    ObservedReader fresh_reader(&fresh, token_bound(rest));
    Observation a{};
    Observation b{};
    std::string fault;
    for (std::size_t i = 0; fault.empty(); ++i) {
        const bool more_a = resumed_reader.next(a);
        const bool more_b = fresh_reader.next(b);
        if (!more_a && !more_b) {
            break;
        }
        if (more_a != more_b || !same_from(a, b, position_offset, line_offset)) {
            fault = "after json_reset, token " + std::to_string(i) + " was " +
                    (more_a ? describe(a) : "missing") + "; a new parser over the rest gave " +
                    (more_b ? describe(b) : "nothing");
        } else {
            fault = too_many_blocks();
        }
    }
    if (fault.empty() && !resumed_reader.ended()) {
        fault = "after json_reset the tokens did not come to an end";
    }
    json_close(&fresh);
    return fault;
}

// One run with the allocation numbered fail_at failing: the token during
// which it fails is "out of memory", those before it are the unfailed
// parse's, everything is freed, and after json_reset with the allocations
// working again the parser reads the rest of the input as a new parser
// would.
inline std::string run_failing(const std::string &bytes, Source kind, bool streaming,
                               std::size_t fail_at, const std::vector<Observation> &unfailed) {
    reset_memory_log();
    memory_log().fail_at = fail_at;
    json_parser parser;
    OpenedSource source(&parser, kind, bytes);
    open_probed(&parser, streaming);
    ObservedReader reader(&parser, token_bound(bytes));
    Observation seen{};
    std::string fault;
    std::size_t index = 0;
    for (;; ++index) {
        if (!reader.next(seen)) {
            fault = "the parse ended before making that allocation";
            break;
        }
        if (memory_log().allocations >= fail_at) {
            break;
        }
        if (index >= unfailed.size() || !same(seen, unfailed[index])) {
            fault = "token " + std::to_string(index) + " was " + describe(seen) + ", unfailed " +
                    (index < unfailed.size() ? describe(unfailed[index]) : "nothing");
            break;
        }
        fault = too_many_blocks();
        if (!fault.empty()) {
            break;
        }
    }
    if (fault.empty() && (seen.token != JSON_TOK_ERROR || seen.error != "out of memory")) {
        fault = "the failing token was " + describe(seen) + ", not \"out of memory\"";
    }
    if (fault.empty() && index >= unfailed.size()) {
        fault = "it failed after the unfailed parse had ended";
    }
    if (fault.empty()) {
        // Read on with working allocations, from a reset parser: no longer
        // failed, no container open, the two blocks kept.
        memory_log().fail_at = 0;
        json_reset(&parser);
        fault = compare_with_new_parser(&parser, bytes.substr(seen.position), kind, streaming,
                                        seen.position, seen.lineno - 1);
    }
    json_close(&parser);
    if (fault.empty() && !memory_log().live.empty()) {
        fault = std::to_string(memory_log().live.size()) + " blocks left after json_close";
    }
    return fault;
}

} // namespace fuzz_detail

namespace fuzz_detail {

// A sweep's report of the failing allocation fail_at of allocations.
inline std::string failed_allocation(const std::string &where, std::size_t fail_at,
                                     std::size_t allocations, const std::string &fault,
                                     const std::string &bytes) {
    return where + "allocation " + std::to_string(fail_at) + " of " + std::to_string(allocations) +
           " failed: " + fault + "\n  input: " + printable(bytes);
}

} // namespace fuzz_detail

// Fails each allocation of a parse in turn, every one that the unfailed
// parse makes, and checks each run with run_failing.
inline SweepResult sweep_allocation_failures(const std::string &bytes, Source kind,
                                             bool streaming) {
    SweepResult result;
    const std::string where =
        std::string(source_name(kind)) + ", streaming " + (streaming ? "on" : "off") + ": ";
    reset_memory_log();
    std::vector<Observation> unfailed;
    {
        json_parser parser;
        OpenedSource source(&parser, kind, bytes);
        fuzz_detail::open_probed(&parser, streaming);
        ObservedReader reader(&parser, fuzz_detail::token_bound(bytes));
        Observation seen{};
        while (reader.next(seen) && result.fault.empty()) {
            unfailed.push_back(seen);
            result.fault = fuzz_detail::too_many_blocks();
        }
        json_close(&parser);
        if (result.fault.empty() && !reader.ended()) {
            result.fault = "the tokens did not come to an end";
        }
        if (!result.fault.empty()) {
            result.fault = where + result.fault;
            return result;
        }
    }
    result.allocations = memory_log().allocations;
    if (!memory_log().live.empty()) {
        result.fault = where + "blocks left after json_close";
        return result;
    }
    for (std::size_t fail_at = 1; fail_at <= result.allocations; ++fail_at) {
        const std::string fault =
            fuzz_detail::run_failing(bytes, kind, streaming, fail_at, unfailed);
        if (!fault.empty()) {
            result.fault =
                fuzz_detail::failed_allocation(where, fail_at, result.allocations, fault, bytes);
            return result;
        }
    }
    return result;
}

namespace fuzz_detail {

// Reads to the end in batches of capacity, resetting after JSON_TOK_DONE
// and JSON_TOK_ERROR as ObservedReader does; each token's kind and text (as
// json_get_string gives it, with its NUL) are compared with expected, the
// tokens of json_next. Stops after the first failed allocation when
// fail_at is set, and returns a fault or an empty string; seen is the last
// token, and position and line those after it.
inline std::string read_batches(json_parser *parser, std::size_t capacity,
                                const std::vector<Observation> &expected, std::size_t fail_at,
                                std::size_t bound, Observation &seen) {
    std::vector<json_batch_token> tokens(capacity);
    std::size_t index = 0;
    for (;;) {
        const std::size_t count = json_next_batch(parser, tokens.data(), capacity);
        if (count == 0 || count > capacity) {
            return "a batch of " + std::to_string(count);
        }
        for (std::size_t i = 0; i < count; ++i, ++index) {
            const json_batch_token &token = tokens[i];
            seen.token = token.kind;
            seen.text.clear();
            if (token.kind == JSON_TOK_STRING || token.kind == JSON_TOK_NUMBER) {
                seen.text.assign(token.text, token.length);
                seen.text += '\0';
            }
            const bool failing =
                fail_at != 0 && memory_log().allocations >= fail_at && i + 1 == count;
            if (failing) {
                const char *message = json_get_error(parser);
                seen.error = message != nullptr ? message : "";
                return index < expected.size()
                           ? std::string()
                           : std::string("it failed after the unfailed parse had ended");
            }
            if (index >= expected.size() || index >= bound || expected[index].token != seen.token ||
                expected[index].text != seen.text) {
                return "batch token " + std::to_string(index) + " was " + token_text(seen.token) +
                       " " + printable(seen.text, 40) + ", json_next gave " +
                       (index < expected.size() ? describe(expected[index]) : "nothing");
            }
        }
        std::string fault = too_many_blocks();
        if (!fault.empty()) {
            return fault;
        }
        const json_token last = tokens[count - 1].kind;
        if (last == JSON_TOK_DONE || last == JSON_TOK_ERROR) {
            if (json_source_peek(parser) == -1) {
                return fail_at != 0 ? "the parse ended before making that allocation" : "";
            }
            json_reset(parser);
        }
    }
}

} // namespace fuzz_detail

// The same sweep for batches of capacity: every allocation that a batched
// parse makes fails in turn; the batch ends in "out of memory" there, the
// tokens before it are json_next's, the parser holds at most its two
// blocks, frees them on json_close, and after json_reset it reads the rest
// by json_next as a new parser would.
inline SweepResult sweep_batch_allocation_failures(const std::string &bytes, Source kind,
                                                   bool streaming, std::size_t capacity) {
    SweepResult result;
    const std::string where = std::string(source_name(kind)) + ", streaming " +
                              (streaming ? "on" : "off") + ", batches of " +
                              std::to_string(capacity) + ": ";
    std::vector<Observation> expected;
    {
        json_parser parser;
        OpenedSource source(&parser, kind, bytes);
        json_set_streaming(&parser, streaming);
        ObservedReader reader(&parser, fuzz_detail::token_bound(bytes));
        Observation seen{};
        while (reader.next(seen)) {
            expected.push_back(seen);
        }
        json_close(&parser);
    }
    reset_memory_log();
    {
        json_parser parser;
        OpenedSource source(&parser, kind, bytes);
        fuzz_detail::open_probed(&parser, streaming);
        Observation seen{};
        result.fault = fuzz_detail::read_batches(&parser, capacity, expected, 0,
                                                 fuzz_detail::token_bound(bytes), seen);
        json_close(&parser);
        if (result.fault.empty() && !memory_log().live.empty()) {
            result.fault = "blocks left after json_close";
        }
        if (!result.fault.empty()) {
            result.fault = where + result.fault + "\n  input: " + printable(bytes);
            return result;
        }
    }
    result.allocations = memory_log().allocations;
    for (std::size_t fail_at = 1; fail_at <= result.allocations; ++fail_at) {
        reset_memory_log();
        memory_log().fail_at = fail_at;
        json_parser parser;
        OpenedSource source(&parser, kind, bytes);
        fuzz_detail::open_probed(&parser, streaming);
        Observation seen{};
        std::string fault = fuzz_detail::read_batches(&parser, capacity, expected, fail_at,
                                                      fuzz_detail::token_bound(bytes), seen);
        if (fault.empty() && (seen.token != JSON_TOK_ERROR || seen.error != "out of memory")) {
            fault = "the failing token was " + token_text(seen.token) + " \"" + seen.error +
                    "\", not \"out of memory\"";
        }
        if (fault.empty()) {
            memory_log().fail_at = 0;
            const std::size_t position = json_get_position(&parser);
            const std::size_t lineno = json_get_lineno(&parser);
            json_reset(&parser);
            fault = fuzz_detail::compare_with_new_parser(&parser, bytes.substr(position), kind,
                                                         streaming, position, lineno - 1);
        }
        json_close(&parser);
        if (fault.empty() && !memory_log().live.empty()) {
            fault = std::to_string(memory_log().live.size()) + " blocks left after json_close";
        }
        if (!fault.empty()) {
            result.fault =
                fuzz_detail::failed_allocation(where, fail_at, result.allocations, fault, bytes);
            return result;
        }
    }
    return result;
}

} // namespace tarnel_test

#endif // TARNEL_TEST_FUZZ_CHECKS_HPP
