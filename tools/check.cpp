#include "check.hpp"
#include "input.hpp"
#include "report.hpp"

#include <tarnel.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace tarnel_tool {

namespace {

// Below this a file is read by one parser: a thread would cost more.
constexpr std::size_t min_part_size = std::size_t(1) << 20;

constexpr std::string_view blank_line = "blank line";
constexpr std::string_view line_feed_in_value = "line feed inside a value";

struct Fault {
    std::size_t offset; // from where the parser's reading started
    std::string message;
};

struct Tally {
    std::size_t valid = 0;
    std::size_t invalid = 0;
};

// An opened parser that is closed when it goes away.
class Parser {
public:
    Parser() = default;
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser() { json_close(&record_); }
    json_parser *get() { return &record_; }

private:
    json_parser record_{};
};

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// Takes spaces, tabs and carriage returns; returns the byte after them,
// unread, and sets any if there were some.
int skip_blanks(json_parser *p, bool &any) {
    int c;
    while (is_blank(c = json_source_peek(p))) {
        json_source_get(p);
        any = true;
    }
    return c;
}

int skip_blanks(json_parser *p) {
    bool any = false;
    return skip_blanks(p, any);
}

// After a line's value: its blanks and its line feed (or the end) taken,
// and the parser readied for the next line's value. False, with nothing
// taken but the blanks, where anything else follows the value.
bool take_line_end(json_parser *p) {
    const int c = skip_blanks(p);
    if (c != '\n' && c != -1) {
        return false;
    }
    json_source_get(p);
    json_reset(p);
    return true;
}

// Whether [p, end) holds a byte that is no blank.
bool holds_no_blank(const unsigned char *p, const unsigned char *end) {
    while (p != end && is_blank(*p)) {
        ++p;
    }
    return p != end;
}

// One parser kept open over bytes held in memory, read one record after
// another, so that a record costs no allocation: it is opened again only
// where a read does not go on from where it stands, over the same bytes.
class HeldParser {
public:
    explicit HeldParser(bool streaming) : streaming_(streaming) {
        json_open_string(parser_.get(), ""); // closed when it goes away
    }
    // The parser, standing at from, over the bytes up to limit.
    json_parser *at(const unsigned char *from, const unsigned char *limit) {
        json_parser *p = parser_.get();
        if (!open_ || from != cursor() || limit != limit_) {
            json_close(p);
            json_open_buffer(p, from, static_cast<std::size_t>(limit - from));
            json_set_streaming(p, streaming_);
            base_ = from;
            limit_ = limit;
            open_ = true;
        }
        return p;
    }
    const unsigned char *cursor() { return base_ + json_get_position(parser_.get()); }
    // After a record that failed, or where the bytes may change (a window
    // read again): the next read opens the parser again.
    void forget() { open_ = false; }

private:
    Parser parser_;
    bool streaming_;
    bool open_ = false;
    const unsigned char *base_ = nullptr;  // where the parser's bytes start
    const unsigned char *limit_ = nullptr; // and end
};

// Checks lines of bytes in memory, each one value and blanks or not, with
// one parser kept open over the lines that follow each other, so that a line
// costs a json_skip.
class LineChecker {
public:
    // Whether [line, end) is one value and blanks: line has a byte that is
    // no blank before end, which is its line feed or, where no more bytes
    // come, limit. The skip that reads the value cannot pass the line's end
    // without being seen: its value is then no value of this line.
    bool is_one_value(const unsigned char *line, const unsigned char *end,
                      const unsigned char *limit) {
        json_parser *p = held_.at(line, limit);
        const json_token first = json_skip(p);
        // A value that went on past the line's end leaves the cursor beyond
        // it; else only blanks may follow it up to the line feed.
        if (first == JSON_TOK_ERROR || first == JSON_TOK_DONE || held_.cursor() > end ||
            !take_line_end(p)) {
            held_.forget();
            return false;
        }
        return true;
    }
    void forget() { held_.forget(); }

private:
    HeldParser held_{false};
};

// Checks values of a sequence held in memory, one after another, with one
// streaming parser kept open over them, so that a value costs a json_skip.
// A value passes only where a byte follows it within the bytes held: one
// that they cut (a number, a keyword) is never taken for whole.
class ValueChecker {
public:
    // Whether the bytes from value on, up to limit, hold one whole valid
    // value after any whitespace: then end is just past it. reached_limit
    // says whether the reading met limit, where the bytes may go on.
    bool pass(const unsigned char *value, const unsigned char *limit, const unsigned char *&end,
              bool &reached_limit) {
        json_parser *p = held_.at(value, limit);
        const json_token first = json_skip(p);
        reached_limit = held_.cursor() >= limit;
        if (first == JSON_TOK_ERROR || first == JSON_TOK_DONE || reached_limit) {
            held_.forget();
            return false;
        }
        json_next(p); // the value's JSON_TOK_DONE, which reads nothing
        json_reset(p);
        end = held_.cursor();
        return true;
    }
    void forget() { held_.forget(); }

private:
    HeldParser held_{true};
};

// Bytes in memory, read by a parser that can start again at any line.
// Offsets are from the start of the bytes. A line that is one value and
// blanks is passed by a LineChecker, and the parser, left behind, starts
// again at the line it is next needed for.
class MemoryReader {
public:
    MemoryReader(const unsigned char *bytes, std::size_t begin, std::size_t end)
        : bytes_(bytes), end_(end), base_(begin) {
        json_open_buffer(parser_.get(), bytes + begin, end - begin);
    }
    json_parser *parser() { return parser_.get(); }
    std::size_t offset() { return behind_ ? ahead_ : base_ + json_get_position(parser_.get()); }
    int byte_at(std::size_t offset) const { return offset < end_ ? bytes_[offset] : -1; }
    std::size_t find_line_feed(std::size_t from, std::size_t to) const {
        const void *found = from < to ? std::memchr(bytes_ + from, '\n', to - from) : nullptr;
        return found == nullptr
                   ? to
                   : static_cast<std::size_t>(static_cast<const unsigned char *>(found) - bytes_);
    }
    bool restart_at(std::size_t offset) {
        json_close(parser_.get());
        base_ = offset;
        json_open_buffer(parser_.get(), bytes_ + offset, end_ - offset);
        return true;
    }
    // At a record's start: true where the line is one value and blanks; it
    // is passed over with its line feed. Any other line is left to the
    // parser, brought to its start, for read_line_value to read token by
    // token and name its fault.
    bool pass_held_valid_line() {
        const std::size_t from = offset();
        const std::size_t to = find_line_feed(from, end_);
        const unsigned char *const line = bytes_ + from;
        if (holds_no_blank(line, bytes_ + to) &&
            checker_.is_one_value(line, bytes_ + to, bytes_ + end_)) {
            ahead_ = to < end_ ? to + 1 : to;
            behind_ = true;
            return true;
        }
        if (behind_) {
            behind_ = false;
            restart_at(from);
        }
        return false;
    }

    // A mapped file's parser reads its bytes in place already.
    bool pass_held_valid_value() { return false; }

private:
    const unsigned char *bytes_;
    std::size_t end_;
    std::size_t base_; // where the parser's bytes start
    Parser parser_;
    LineChecker checker_;
    bool behind_ = false;   // lines from the parser's place up to ahead_ are passed
    std::size_t ahead_ = 0; // the start of the record after them
};

// A pipe: what is read is gone, so it goes on from where it stands. A line
// (or, without --lines, a value) held whole in the window is checked in
// place by a parser of its own, and the stream's parser is left behind; it
// is brought up to the record it is needed for.
class StreamReader {
public:
    explicit StreamReader(Input &input) : input_(input) { input.attach(parser_.get()); }
    json_parser *parser() { return parser_.get(); }
    std::size_t offset() { return behind_ ? ahead_ : base_ + json_get_position(parser_.get()); }
    int byte_at(std::size_t offset) const { return input_.byte_at(offset); }
    // Among the bytes still held: to when none is a line feed.
    std::size_t find_line_feed(std::size_t from, std::size_t to) const {
        for (; from < to; ++from) {
            if (input_.byte_at(from) == '\n') {
                break;
            }
        }
        return from;
    }
    bool restart_at(std::size_t) { return false; }
    // At a record's start: true where the line is held whole with its line
    // feed and is blanks, one value and blanks; it is passed over. Else the
    // parser is brought to the line's start, to read it token by token.
    bool pass_held_valid_line() {
        const std::size_t from = offset();
        std::size_t size = 0;
        const unsigned char *const line = input_.held_from(from, size);
        if (line != nullptr) {
            const void *found = std::memchr(line, '\n', size);
            if (found == nullptr) {
                // The line goes on past the window: the parser takes it
                // from its start, and the window is read on from there.
                checker_.forget();
                if (behind_) {
                    reopen_at(from);
                }
                return false;
            }
            const auto *const end = static_cast<const unsigned char *>(found);
            if (holds_no_blank(line, end) && checker_.is_one_value(line, end, line + size)) {
                ahead_ = from + static_cast<std::size_t>(end - line) + 1;
                behind_ = true;
                return true;
            }
        }
        checker_.forget();
        catch_up_to(from, take_line_end);
        return false;
    }

    // At a value's start, with streaming on: true where the window holds
    // the value whole and valid; it is passed over, and the parser left
    // behind. Else the parser is brought to the value's start: opened there
    // again where the value goes on past the window, else by reading the
    // values it is behind by, so that it reads this one and names its fault.
    bool pass_held_valid_value() {
        const std::size_t from = offset();
        std::size_t size = 0;
        const unsigned char *const held = input_.held_from(from, size);
        bool reached_limit = true;
        if (held != nullptr && size > 0) {
            const unsigned char *end = nullptr;
            if (values_.pass(held, held + size, end, reached_limit)) {
                ahead_ = from + static_cast<std::size_t>(end - held);
                behind_ = true;
                return true;
            }
        }
        values_.forget();
        if (behind_ && reached_limit) {
            reopen_at(from);
            json_set_streaming(parser_.get(), true); // as read_values set it
        } else {
            catch_up_to(from, [](json_parser *p) {
                json_next(p); // the value's JSON_TOK_DONE
                json_reset(p);
                return true;
            });
        }
        return false;
    }

private:
    // The parser, behind, is opened again at from, where the rest of the
    // window moves to its start.
    void reopen_at(std::size_t from) {
        behind_ = false;
        base_ = from;
        input_.reopen_at(parser_.get(), from);
    }

    // The records the parser is behind by are valid and held: it reads them
    // again, value by value, each ended by end_record as read_values ends
    // it, to stand at to. That is one more reading of the records before a
    // fault, at most, where a reopen would move the rest of the window.
    template <class EndRecord>
    void catch_up_to(std::size_t to, EndRecord end_record) {
        if (!behind_) {
            return;
        }
        behind_ = false;
        json_parser *p = parser_.get();
        while (offset() < to) {
            const json_token first = json_skip(p);
            if (first == JSON_TOK_ERROR || first == JSON_TOK_DONE) {
                break; // not the records checked: left to the token path
            }
            if (!end_record(p)) {
                break;
            }
        }
    }

    Input &input_;
    Parser parser_;
    LineChecker checker_;
    ValueChecker values_;
    std::size_t base_ = 0;  // the offset at which the parser was opened
    bool behind_ = false;   // records from the parser's place up to ahead_ are passed
    std::size_t ahead_ = 0; // the start of the record after them
};

// After a bad record: on from the start of the next line. A line feed the
// parser took as the bad byte itself has ended the line already.
template <class Reader>
void skip_to_next_line(Reader &reader) {
    json_parser *p = reader.parser();
    const std::size_t offset = reader.offset();
    if (offset > 0 && reader.byte_at(offset - 1) == '\n') {
        return;
    }
    for (int c; (c = json_source_get(p)) != -1 && c != '\n';) {
    }
}

template <class Reader>
Fault library_fault(Reader &reader) {
    const std::string_view message = error_message(reader.parser());
    const auto byte_at = [&](std::size_t offset) { return reader.byte_at(offset); };
    return Fault{error_offset(message, reader.offset(), byte_at), std::string(message)};
}

// One value on one line, read token by token. A line feed that the parser
// passed inside the value (it takes the blanks after ',' and ':' with them)
// ends the record there, whatever came after it, and the next record starts
// after that line feed: in memory the parser starts again there.
template <class Reader, class OnFault>
bool read_line_value(Reader &reader, OnFault on_fault) {
    json_parser *p = reader.parser();
    const std::size_t start = reader.offset();
    const std::size_t line = json_get_lineno(p);
    // The parser counts the line feeds it passes between tokens; one that is
    // no longer held (a pipe's value longer than a block) is named by the
    // value's first byte.
    const auto line_feed_inside = [&](std::size_t upto) {
        if (json_get_lineno(p) == line) {
            return false;
        }
        std::size_t at = reader.find_line_feed(start, upto);
        if (at == upto) {
            at = start;
        }
        on_fault(Fault{at, std::string(line_feed_in_value)});
        if (!reader.restart_at(at + 1)) {
            skip_to_next_line(reader);
        }
        return true;
    };
    for (;;) {
        const json_token kind = json_next(p);
        if (kind == JSON_TOK_ERROR) {
            // A line feed that is the bad byte itself (in a string) is the
            // library's to name, and not counted in its lines.
            Fault fault = library_fault(reader);
            if (line_feed_inside(fault.offset)) {
                return false;
            }
            // A bad UTF-8 sequence takes the bytes it needs whatever they
            // are: a line feed among them ends the record, which names the
            // fault there, and the next record starts after it.
            const std::size_t taken = reader.find_line_feed(start, fault.offset);
            const bool cut = taken != fault.offset;
            fault.offset = taken;
            on_fault(fault);
            if (!cut || !reader.restart_at(taken + 1)) {
                skip_to_next_line(reader);
            }
            return false;
        }
        if (line_feed_inside(reader.offset())) {
            return false;
        }
        if (json_get_depth(p) == 0) {
            break;
        }
        if (skip_blanks(p) == '\n') {
            on_fault(Fault{reader.offset(), std::string(line_feed_in_value)});
            json_source_get(p); // the next line is the next record
            return false;
        }
    }
    const int c = skip_blanks(p);
    if (c == '\n') {
        json_source_get(p);
    } else if (c != -1) {
        on_fault(Fault{reader.offset(), byte_message("expected line feed", c)});
        skip_to_next_line(reader);
        return false;
    }
    return true;
}

// Reads every value, giving each fault to on_fault, until the end, the
// first fault unless keep_going, or stop(). A bad record is passed over to
// the start of the next line.
template <class Reader, class OnFault, class Stop>
Tally read_values(Reader &reader, const CheckOptions &options, OnFault on_fault, Stop stop) {
    json_parser *p = reader.parser();
    json_set_streaming(p, !options.single);
    Tally tally;
    while (!stop()) {
        bool valid = true;
        if (options.lines) {
            if (!reader.pass_held_valid_line()) {
                const std::size_t line_start = reader.offset();
                bool blanks = false;
                const int c = skip_blanks(p, blanks);
                if (c == -1 && !blanks) {
                    break;
                }
                if (c == -1 || c == '\n') {
                    on_fault(Fault{line_start, std::string(blank_line)});
                    json_source_get(p);
                    valid = false;
                } else {
                    valid = read_line_value(reader, on_fault);
                }
                p = reader.parser(); // it may have started again
            }
        } else if (!options.single && reader.pass_held_valid_value()) {
            // passed whole and valid where it was held
        } else {
            const json_token first = json_skip(p);
            if (first == JSON_TOK_DONE) { // no value left
                break;
            }
            // The value's own JSON_TOK_DONE, which with --single checks that
            // only whitespace follows.
            if (first == JSON_TOK_ERROR || json_next(p) == JSON_TOK_ERROR) {
                on_fault(library_fault(reader));
                skip_to_next_line(reader);
                valid = false;
            }
        }
        ++(valid ? tally.valid : tally.invalid);
        if (options.single || (!valid && !options.keep_going)) {
            break;
        }
        json_reset(p);
    }
    return tally;
}

unsigned part_count(const Input &input, const CheckOptions &options) {
    if (!options.lines || !input.is_mapped()) {
        return 1;
    }
    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    const std::size_t most = input.size() / min_part_size;
    if (jobs > most) {
        jobs = static_cast<unsigned>(most);
    }
    return jobs > 0 ? jobs : 1;
}

struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    Tally tally;
    std::vector<Fault> faults; // offsets from the file's start
};

// Splits at line feeds: each part starts at the start of a line.
std::vector<Part> split_at_lines(const Input &input, std::size_t begin, unsigned count) {
    std::vector<Part> parts(count);
    const unsigned char *bytes = input.bytes();
    const std::size_t size = input.size();
    for (unsigned i = 0; i < count; ++i) {
        parts[i].begin = i == 0 ? begin : parts[i - 1].end;
        std::size_t end = i + 1 == count ? size : size / count * (i + 1);
        if (end < parts[i].begin) {
            end = parts[i].begin;
        }
        if (end < size && end > 0 && bytes[end - 1] != '\n') {
            const void *line_feed = std::memchr(bytes + end, '\n', size - end);
            end = line_feed == nullptr
                      ? size
                      : static_cast<std::size_t>(static_cast<const unsigned char *>(line_feed) -
                                                 bytes) +
                            1;
        }
        parts[i].end = end;
    }
    return parts;
}

// The file in parts, each read by its own parser on its own thread; without
// keep_going a part stops once an earlier one has found a fault.
std::vector<Part> read_in_parts(const Input &input, std::size_t begin, unsigned count,
                                const CheckOptions &options) {
    std::vector<Part> parts = split_at_lines(input, begin, count);
    std::atomic<unsigned> first_faulty(count);
    const unsigned char *bytes = input.bytes();
    const auto read_part = [&](unsigned index) {
        Part &part = parts[index];
        MemoryReader reader(bytes, part.begin, part.end);
        const auto on_fault = [&](Fault fault) {
            part.faults.push_back(std::move(fault));
            for (unsigned seen = first_faulty.load();
                 index < seen && !first_faulty.compare_exchange_weak(seen, index);) {
            }
        };
        const auto stop = [&] {
            return !options.keep_going && first_faulty.load(std::memory_order_relaxed) < index;
        };
        part.tally = read_values(reader, options, on_fault, stop);
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) {
        try {
            threads.emplace_back(read_part, i);
        } catch (const std::system_error &) { // no thread to be had: this one reads the part
            read_part(i);
        }
    }
    read_part(0);
    for (std::thread &thread : threads) {
        thread.join();
    }
    return parts;
}

int check_file(const std::string &path, const CheckOptions &options, Output &out) {
    Input input;
    if (!open_or_report(input, path, out)) {
        return exit_trouble;
    }
    Tally tally;
    std::size_t bytes = 0;
    const unsigned parts = part_count(input, options);
    if (parts > 1) {
        const std::size_t begin = input.starts_with_bom() ? 3 : 0;
        std::vector<Part> read = read_in_parts(input, begin, parts, options);
        if (report_if_unreadable(path, input)) {
            return exit_trouble;
        }
        for (const Part &part : read) {
            for (const Fault &fault : part.faults) {
                report_fault(path, input.locate(fault.offset), fault.message);
                if (!options.keep_going) {
                    return exit_invalid;
                }
            }
            tally.valid += part.tally.valid;
            tally.invalid += part.tally.invalid;
        }
        bytes = input.size();
    } else {
        bool stopped = false;
        // Faults are reported as found, unless the input failed under them.
        const auto on_fault = [&](const Fault &fault) {
            if (input.read_error() != 0 || input.truncated()) {
                stopped = true;
                return;
            }
            report_fault(path, input.locate(fault.offset), fault.message);
        };
        const auto stop = [&] { return stopped; };
        const std::size_t begin = input.starts_with_bom() ? 3 : 0;
        if (input.is_mapped()) {
            MemoryReader reader(input.bytes(), begin, input.size());
            tally = read_values(reader, options, on_fault, stop);
            bytes = reader.offset();
        } else {
            StreamReader reader(input);
            for (std::size_t i = 0; i < begin; ++i) {
                json_source_get(reader.parser());
            }
            tally = read_values(reader, options, on_fault, stop);
            bytes = reader.offset();
        }
        if (report_if_unreadable(path, input)) {
            return exit_trouble;
        }
        if (tally.invalid > 0 && !options.keep_going) {
            return exit_invalid;
        }
    }
    if (options.verbose) {
        out.write(display_name(path));
        out.write(": ");
        out.write_number(tally.valid);
        out.write(tally.valid == 1 ? " value, " : " values, ");
        if (options.keep_going) {
            out.write_number(tally.invalid);
            out.write(" invalid, ");
        }
        out.write_number(bytes);
        out.write(" bytes\n");
        out.flush();
    }
    return tally.invalid > 0 ? exit_invalid : exit_valid;
}

} // namespace

int run_check(const std::vector<std::string> &files, const CheckOptions &options, Output &out) {
    int status = exit_valid;
    for (const std::string &path : files) {
        const int file_status = check_file(path, options, out);
        status = file_status > status ? file_status : status;
        if (out.failed()) {
            break;
        }
    }
    return status;
}

} // namespace tarnel_tool
