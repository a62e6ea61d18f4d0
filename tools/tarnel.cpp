// tarnel: validate, list the tokens of, or reformat JSON from the command line.
//
// Exit status: 0 valid, 1 invalid JSON, 2 usage error, unreadable input or
// failed output.
#include "check.hpp"
#include "input.hpp"
#include "output.hpp"
#include "report.hpp"

#include <tarnel.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tarnel_tool {

namespace {

// The pieces are joined by the compiler, so TARNEL_VERSION has to be a string literal.
constexpr std::string_view version_text = "tarnel " TARNEL_VERSION "\n";
constexpr int default_indent = 2;
// The limit is also spelled out in format_help and in the error text of parse_arguments, which
// passes a width of 2 digits along with it. All of these have to change together.
constexpr int max_indent = 16;
// As with max_indent, the error text (1 to 1024) and the width of 4 digits in parse_arguments go
// with this value.
constexpr unsigned max_jobs = 1024;

constexpr std::string_view program_help =
    "Usage: tarnel COMMAND [OPTION]... [FILE]...\n"
    "Validate, list or reformat JSON. FILE '-' or none reads standard input.\n"
    "A file may hold a sequence of top-level values (NDJSON, concatenated JSON).\n"
    "\n"
    "Commands:\n"
    "  check [--single | --lines [--jobs N]] [--keep-going] [-v] FILE...\n"
    "                                  validate\n"
    "  tokens [--single] [--ascii] [--innermost] FILE\n"
    "                                  print one token per line\n"
    "  format [--indent N | --tab | --compact] [--single] [--ascii] FILE\n"
    "                                  re-emit pretty-printed or minified\n"
    "\n"
    "Options: --help, --version (also after a command).\n"
    "Errors are reported as FILE:LINE:COLUMN: MESSAGE (byte OFFSET).\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error, unreadable file or\n"
    "failed output.\n";

constexpr std::string_view check_help =
    "Usage: tarnel check [--single | --lines [--jobs N]] [--keep-going] [-v] [FILE]...\n"
    "Validate each FILE (standard input for '-' or none). By default a file is a\n"
    "sequence of top-level values (NDJSON, concatenated JSON); the first error of\n"
    "each file is reported as FILE:LINE:COLUMN: MESSAGE (byte OFFSET).\n"
    "\n"
    "  --single       demand exactly one top-level value per file\n"
    "  --lines        demand exactly one value on each line (strict NDJSON)\n"
    "  --jobs N       with --lines, read a regular file in N parts at once\n"
    "                 (default: one per processor)\n"
    "  --keep-going   report every bad record, going on at the next line\n"
    "  -v             print the number of values and bytes of each file read\n"
    "\n"
    "Exit status: 0 all valid, 1 some file invalid, 2 usage error, unreadable file\n"
    "or failed output.\n";

constexpr std::string_view tokens_help =
    "Usage: tarnel tokens [--single] [--ascii] [--innermost] [FILE]\n"
    "Print one line per token: its JSON Pointer (RFC 6901) as a JSON string, its\n"
    "depth (the containers around it), its kind, and for keys, strings and numbers\n"
    "the text (strings as JSON strings). Kinds: object, object_end, array,\n"
    "array_end, key, string, number, true, false, null.\n"
    "\n"
    "  --single      demand exactly one top-level value\n"
    "  --ascii       write non-ASCII characters as \\u escapes\n"
    "  --innermost   instead of the whole pointer, only its last step: the member\n"
    "                name as a JSON string, the array index, or null at the top;\n"
    "                the output then stays proportional to the input\n"
    "\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error, unreadable file or\n"
    "failed output.\n";

constexpr std::string_view format_help =
    "Usage: tarnel format [--indent N | --tab | --compact] [--single] [--ascii] [FILE]\n"
    "Re-emit the JSON of FILE, streaming, in memory that grows only with the\n"
    "nesting depth and the longest string: pretty-printed with N spaces per level\n"
    "(default 2, at most 16) or a tab per level, or minified with --compact.\n"
    "Numbers keep their text. Each top-level value ends with a line feed. On an\n"
    "error the output stops there.\n"
    "\n"
    "  --single   demand exactly one top-level value\n"
    "  --ascii    write non-ASCII characters as \\u escapes\n"
    "\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error, unreadable file or\n"
    "failed output.\n";

// Call this only once out.failed() is true: the reason printed comes from out.error(), which is 0
// until a write has failed.
int write_failed(const Output &out) {
    std::fprintf(stderr, "tarnel: cannot write the output: %s\n", std::strerror(out.error()));
    return exit_trouble;
}

// Help and version go out like any other output: a failed write is an error.
int print_text(std::string_view text) {
    Output out(STDOUT_FILENO);
    out.write(text);
    // The text is shorter than a block and still sits in memory here. Without this flush it would
    // be written by the destructor, after the return value had been worked out, and a failure
    // would go unnoticed.
    out.flush();
    return out.failed() ? write_failed(out) : exit_valid;
}

// An empty command stands for a mistake made before any command was recognised, and points to the
// general help instead of a command's own.
int usage_error(std::string_view command, const std::string &message) {
    std::string text = "tarnel: " + message + "\n";
    text += command.empty() ? "Try 'tarnel --help'.\n"
                            : "Try 'tarnel " + std::string(command) + " --help'.\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return exit_trouble;
}

enum class Layout { indent, tab, compact };

// Parsed options and operands of one command.
struct Arguments {
    std::vector<std::string> files;
    CheckOptions check;
    // Filled for all three commands; check_conflicts copies it into check.single, which is what
    // run_check gets.
    bool single = false;
    bool ascii = false;
    bool innermost = false;
    Layout layout = Layout::indent;
    // Has an effect only with Layout::indent: Formatter uses one tab per level for tab and writes
    // no line breaks inside a value for compact.
    int indent = default_indent;
    std::vector<std::string_view> layouts; // the layout options given, for conflicts
    // Remembered apart from the count, because --lines may come after --jobs and the pair can be
    // judged only when all arguments are read.
    bool jobs_given = false;
};

// run means the command may go ahead. done (help or version was printed) and failed (the error was
// already reported) both mean that status holds the exit code to return.
enum class Parse { run, done, failed };

// A decimal number of at most `digits` digits and at most `most`.
bool parse_count(std::string_view text, std::size_t digits, unsigned most, unsigned &value) {
    // The limit on length comes before any arithmetic and keeps result from overflowing: the
    // callers allow 2 or 4 digits, so it stays below 10000. Leading zeros count as digits, so
    // "016" is refused as an indent although its value is 16.
    if (text.empty() || text.size() > digits) {
        return false;
    }
    unsigned result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    if (result > most) {
        return false;
    }
    // Reached on success alone, so a refused text leaves the caller's value as it was.
    value = result;
    return true;
}

// An option's value: "--name VALUE" or "--name=VALUE". Returns false when
// arg is not this option.
bool option_value(std::string_view name, std::string_view arg, int argc, char **argv, int &i,
                  std::string_view &value, bool &missing) {
    if (arg == name) {
        // The next argument is taken whatever it looks like, and moving i keeps the caller's loop
        // from reading it again. In "--indent --tab" the value is "--tab", which parse_count then
        // refuses. Only the end of the arguments counts as missing.
        missing = i + 1 == argc;
        value = missing ? std::string_view() : std::string_view(argv[++i]);
        return true;
    }
    // The '=' has to follow the name directly, so "--indentation=2" does not match "--indent".
    // "--indent=" does match, with an empty value that is not missing but is refused later by
    // parse_count.
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        missing = false;
        return true;
    }
    return false;
}

// The options that cannot go together, once all are read.
Parse check_conflicts(std::string_view command, Arguments &args, int &status) {
    const auto conflict = [&](std::string_view a, std::string_view b) {
        status = usage_error(command, "options '" + std::string(a) + "' and '" + std::string(b) +
                                          "' cannot be used together");
        return Parse::failed;
    };
    // Comparing with the first entry is enough: if two entries differ, at least one of them
    // differs from the first. Repeating one option is allowed and the last value holds, so
    // "--indent 2 --indent 4" gives 4, while "--tab --compact" is a conflict.
    for (std::size_t i = 1; i < args.layouts.size(); ++i) {
        if (args.layouts[i] != args.layouts[0]) {
            return conflict(args.layouts[0], args.layouts[i]);
        }
    }
    if (command == "check") {
        args.check.single = args.single;
        if (args.single && args.check.lines) {
            return conflict("--single", "--lines");
        }
        if (args.single && args.check.keep_going) {
            return conflict("--single", "--keep-going");
        }
        if (args.jobs_given && !args.check.lines) {
            status = usage_error(command, "option '--jobs' needs '--lines'");
            return Parse::failed;
        }
    }
    return Parse::run;
}

// Reads the arguments of a command; prints help or version itself.
Parse parse_arguments(std::string_view command, int argc, char **argv, Arguments &args,
                      int &status) {
    const bool is_check = command == "check";
    const bool is_format = command == "format";
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is a file operand, and so is an empty argument. The test for empty has to
        // stand before arg[0], which an empty view does not have. After "--", names that begin
        // with a dash are taken as files too.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            args.files.emplace_back(arg);
            continue;
        }
        std::string_view value;
        bool missing = false;
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            // Acts as soon as it is met: a bad option before it has already failed, and whatever
            // follows it is not looked at. The last choice can be format because run lets no other
            // command through.
            status = print_text(is_check              ? check_help
                                : command == "tokens" ? tokens_help
                                                      : format_help);
            return Parse::done;
        } else if (arg == "--version") {
            status = print_text(version_text);
            return Parse::done;
        } else if (arg == "--single") {
            args.single = true;
        } else if (!is_check && arg == "--ascii") {
            args.ascii = true;
        } else if (command == "tokens" && arg == "--innermost") {
            args.innermost = true;
        } else if (is_check && (arg == "-v" || arg == "--verbose")) {
            args.check.verbose = true;
        } else if (is_check && (arg == "--keep-going" || arg == "-k")) {
            args.check.keep_going = true;
        } else if (is_check && arg == "--lines") {
            args.check.lines = true;
        } else if (is_check && option_value("--jobs", arg, argc, argv, i, value, missing)) {
            // missing is tested first because value is empty then. parse_count has no lower bound,
            // so 0 is refused here; "1025" has four digits but is over max_jobs.
            if (missing || !parse_count(value, 4, max_jobs, args.check.jobs) ||
                args.check.jobs == 0) {
                status = usage_error(command, missing ? "option '--jobs' needs a number"
                                                      : "invalid job count '" + std::string(value) +
                                                            "' (1 to 1024)");
                return Parse::failed;
            }
            args.jobs_given = true;
        } else if (is_format && arg == "--compact") {
            args.layout = Layout::compact;
            args.layouts.push_back("--compact");
        } else if (is_format && arg == "--tab") {
            args.layout = Layout::tab;
            args.layouts.push_back("--tab");
        } else if (is_format && option_value("--indent", arg, argc, argv, i, value, missing)) {
            unsigned indent = 0;
            // Zero is accepted and differs from --compact: each element still gets its own line,
            // with no blanks before it.
            if (missing || !parse_count(value, 2, max_indent, indent)) {
                status = usage_error(command, missing ? "option '--indent' needs a number"
                                                      : "invalid indent '" + std::string(value) +
                                                            "' (0 to 16)");
                return Parse::failed;
            }
            args.indent = static_cast<int>(indent);
            args.layout = Layout::indent;
            args.layouts.push_back("--indent");
        } else {
            status = usage_error(command, "unknown option '" + std::string(arg) + "' for " +
                                              std::string(command));
            return Parse::failed;
        }
    }
    // From here on files is not empty, which run_tokens and run_format rely on when they take
    // files.front().
    if (args.files.empty()) {
        args.files.emplace_back("-");
    }
    // Checked after the loop, because options may stand between or after the files.
    if (!is_check && args.files.size() > 1) {
        status = usage_error(command, std::string(command) + " takes one FILE");
        return Parse::failed;
    }
    return check_conflicts(command, args, status);
}

bool is_container_start(json_token kind) {
    return kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY;
}
bool is_container_end(json_token kind) {
    return kind == JSON_TOK_OBJECT_END || kind == JSON_TOK_ARRAY_END;
}

// The length from json_get_string counts one byte beyond the text, so 6 gives a view of five
// characters. A length of 0 is kept apart, since subtracting from it would wrap round to a huge
// size. The bytes are not copied; the writers below use the view up before the next json_next.
std::string_view token_text(json_parser *p) {
    std::size_t length = 0;
    const char *text = json_get_string(p, &length);
    return std::string_view(text, length == 0 ? 0 : length - 1);
}

std::string_view keyword(json_token kind) {
    switch (kind) {
    case JSON_TOK_TRUE:
        return "true";
    case JSON_TOK_FALSE:
        return "false";
    // Stands for null: the callers handle containers, strings and numbers first, and each_token
    // passes on neither errors nor the end of a value.
    default:
        return "null";
    }
}

// An opened parser that is closed when it goes away.
class Parser {
public:
    // The parser is reached by the address of record_, which is why objects of this class cannot
    // be copied.
    explicit Parser(Input &input) { input.attach(&record_); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser() { json_close(&record_); }
    json_parser *get() { return &record_; }

private:
    json_parser record_;
};

// Writes the tokens of every value of the input (with single, of its one
// value), in order, to a writer with on_token(kind, parser) and
// end_of_value(); stops at the first error, of the input or the output.
template <class Writer>
int each_token(const std::string &path, bool single, Writer &writer, Output &out) {
    Input input;
    if (!open_or_report(input, path, out)) {
        return exit_trouble;
    }
    // Declared after input and therefore destroyed before it, so json_close runs while the input
    // still exists.
    Parser parser(input);
    json_parser *p = parser.get();
    // With single, the loop below leaves at the first JSON_TOK_DONE and does not itself look for
    // further text, so the parser has to know that one value is expected.
    json_set_streaming(p, !single);
    // A UTF-8 byte order mark is three bytes long. They are taken through the parser's own source
    // before the first json_next, so that they do not become part of a token.
    if (input.starts_with_bom()) {
        for (int i = 0; i < 3; ++i) {
            json_source_get(p);
        }
    }
    // Tells the two meanings of JSON_TOK_DONE apart. After a token it ends a value; with no token
    // since the last reset it ends the input. The text "1 2" gives number, done, number, done,
    // done, and the last one leaves the loop.
    bool in_value = false;
    bool valid = true;
    while (!out.failed()) {
        const json_token kind = json_next(p);
        if (kind == JSON_TOK_ERROR) {
            valid = false;
            break;
        }
        if (kind == JSON_TOK_DONE) {
            if (!in_value) {
                break;
            }
            // Has to come before the flush, so that the line feed Formatter adds here reaches the
            // terminal together with its value.
            writer.end_of_value();
            if (out.is_terminal()) {
                out.flush();
            }
            if (single) {
                break;
            }
            in_value = false;
            // Readies the parser for the next value of the sequence; without single, the end of a
            // value is not the end of the work.
            json_reset(p);
            continue;
        }
        in_value = true;
        writer.on_token(kind, p);
    }
    // Sends out what was produced before the error, ahead of any message on standard error, and
    // makes failed() final. A failed output is then reported in preference to trouble with the
    // input.
    out.flush();
    if (out.failed()) {
        return write_failed(out);
    }
    // Asked before valid is looked at: a read that stopped short can look to the parser like JSON
    // that ends too early, and the blame belongs to the file, with status 2 instead of 1.
    if (report_if_unreadable(path, input)) {
        return exit_trouble;
    }
    if (!valid) {
        const std::string_view message = error_message(p);
        // json_get_position tells how far the parser got, which may be one past the byte the
        // message names. error_offset settles which, and locate turns the offset into the line and
        // column to print.
        const std::size_t offset = error_offset(message, json_get_position(p),
                                                [&](std::size_t at) { return input.byte_at(at); });
        report_fault(path, input.locate(offset), message);
        return exit_invalid;
    }
    return exit_valid;
}

// tokens: keeps the path of the current token as a JSON Pointer, and per
// open container where its own path ends. With innermost it keeps the member
// names on the path instead and writes only the last step of each.
class TokenLister {
public:
    TokenLister(Output &out, bool ascii, bool innermost)
        : out_(out), ascii_(ascii), innermost_(innermost) {}

    // For {"a":[5]} the pointers, depths and kinds written are: "" 0 object, "/a" 1 key, "/a" 1
    // array, "/a/0" 2 number, "/a" 1 array_end, "" 0 object_end. The path is brought up to date
    // first, then the line is written, and a new level is pushed last.
    void on_token(json_token kind, json_parser *p) {
        if (!levels_.empty()) {
            Level &level = levels_.back();
            if (level.object && !level.after_key && kind == JSON_TOK_STRING) {
                // Cuts off the step of the member before, so that names of siblings do not pile up
                // on the path.
                path_.resize(level.base);
                if (innermost_) {
                    path_ += token_text(p);
                } else {
                    path_ += '/';
                    append_reference_token(token_text(p));
                }
                level.after_key = true;
                line("key", Text::quoted, token_text(p));
                return;
            }
            if (level.object) {
                // This token is the key's value or the object's end. Once the value is through,
                // the next string directly in this object is a key again.
                level.after_key = false;
            } else if (kind != JSON_TOK_ARRAY_END) {
                // Counts the element as begun before its line is written, so the current position
                // is index - 1. The closing bracket is no element and is left out of the count.
                ++level.index;
                if (!innermost_) {
                    path_.resize(level.base);
                    path_ += '/';
                    append_index(level.index - 1);
                }
            }
        }
        if (is_container_end(kind)) {
            // Restoring the path and dropping the level before the line is written gives the end
            // the same pointer and depth as the start of its container.
            path_.resize(levels_.back().base);
            levels_.pop_back();
            line(kind == JSON_TOK_OBJECT_END ? "object_end" : "array_end");
            return;
        }
        switch (kind) {
        case JSON_TOK_OBJECT:
            line("object");
            break;
        case JSON_TOK_ARRAY:
            line("array");
            break;
        case JSON_TOK_STRING:
            line("string", Text::quoted, token_text(p));
            break;
        case JSON_TOK_NUMBER:
            line("number", Text::raw, token_text(p));
            break;
        default:
            line(keyword(kind));
            break;
        }
        // Pushed after the container's own line, whose depth must not count the container itself.
        // At this point path_ is exactly the container's own path, so its length is the base for
        // its members.
        if (is_container_start(kind)) {
            levels_.push_back(Level{kind == JSON_TOK_OBJECT, path_.size()});
        }
    }
    void end_of_value() { path_.clear(); }

private:
    struct Level {
        bool object;
        std::size_t base;      // length of the container's own path
        std::size_t index = 0; // elements begun, in an array
        // In an object, set while a key waits for its value; this is what separates a string that
        // is a key from one that is a value.
        bool after_key = false;
    };

    void append_index(std::size_t index) {
        // A 64-bit number has at most 20 digits, so the conversion fits and its error code need
        // not be looked at.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, index);
        path_.append(digits, static_cast<std::size_t>(result.ptr - digits));
    }

    // RFC 6901: '~' is written ~0 and '/' is written ~1.
    void append_reference_token(std::string_view name) {
        // Done in one pass, so a '~' that was just added is not escaped again: "a/b~c" becomes
        // "a~1b~0c".
        for (const char c : name) {
            if (c == '~') {
                path_ += "~0";
            } else if (c == '/') {
                path_ += "~1";
            } else {
                path_ += c;
            }
        }
    }

    // With innermost, the last step of the path: the open container's
    // current member name or element index (levels below hold their own
    // names in path_ before base), or null at the top.
    void write_innermost() {
        if (levels_.empty()) {
            out_.write("null");
            return;
        }
        const Level &level = levels_.back();
        if (level.object) {
            // In {"a":{"b":1}} path_ is "ab" at key b and the inner base is 1, which leaves "b".
            // After the inner object ends, path_ is "a" and the outer base 0 gives "a" once more.
            out_.write_json_string(std::string_view(path_).substr(level.base), ascii_);
        } else {
            // Cannot wrap below zero: on_token counts an element before its line, and an array's
            // end is written after its own level is gone, when the enclosing array has counted it.
            out_.write_number(level.index - 1);
        }
    }

    // raw is for numbers, whose text needs no escaping, and quoted goes through the JSON escaper.
    // none leaves out the column with its space, whereas an empty string still shows as "".
    enum class Text { none, raw, quoted };

    // One line: pointer, depth, kind, and the text of keys, strings, numbers.
    void line(std::string_view kind, Text shown = Text::none, std::string_view text = {}) {
        if (innermost_) {
            write_innermost();
        } else {
            // The pointer is escaped a second time, now as JSON: a member named a"b is shown as
            // "/a\"b".
            out_.write_json_string(path_, ascii_);
        }
        out_.put(' ');
        out_.write_number(levels_.size());
        out_.put(' ');
        out_.write(kind);
        if (shown != Text::none) {
            out_.put(' ');
            if (shown == Text::quoted) {
                out_.write_json_string(text, ascii_);
            } else {
                out_.write(text);
            }
        }
        out_.put('\n');
    }

    Output &out_;
    bool ascii_;
    bool innermost_;
    std::string path_;
    // One entry for each open container, outermost first; its size is the depth that line prints.
    std::vector<Level> levels_;
};
// format: only a stack of container kinds, so memory grows with the depth alone.
class Formatter {
public:
    Formatter(Output &out, Layout layout, int indent, bool ascii)
        : out_(out), layout_(layout),
          indent_(layout == Layout::tab ? 1 : static_cast<std::size_t>(indent)), ascii_(ascii) {}

    // With indent 2, {"a":[]} comes out as an opening brace, a new line with two spaces, "a": []
    // and a closing brace on its own line. Separators are written before an item, not after it, so
    // nothing has to be known about what follows.
    void on_token(json_token kind, json_parser *p) {
        if (is_container_end(kind)) {
            // Read before the level is dropped: a container that held nothing closes on the same
            // line, as {} or []. The level goes before new_line so that the closing bracket lines
            // up with the outer level.
            const bool empty = levels_.back().first;
            levels_.pop_back();
            if (!empty) {
                new_line();
            }
            out_.put(kind == JSON_TOK_OBJECT_END ? '}' : ']');
            return;
        }
        // Has to be worked out before before_value, which clears after_key. Asked later, the value
        // in "a": "b" would be taken for a key and get a colon of its own.
        const bool is_key = !levels_.empty() && levels_.back().object && !levels_.back().after_key;
        before_value();
        switch (kind) {
        case JSON_TOK_OBJECT:
            out_.put('{');
            break;
        case JSON_TOK_ARRAY:
            out_.put('[');
            break;
        case JSON_TOK_STRING:
            out_.write_json_string(token_text(p), ascii_);
            break;
        case JSON_TOK_NUMBER:
            out_.write(token_text(p));
            break;
        default:
            out_.write(keyword(kind));
            break;
        }
        if (is_key) {
            out_.write(layout_ == Layout::compact ? ":" : ": ");
            // Makes before_value leave out the comma and the line break for the next token, which
            // is this key's value.
            levels_.back().after_key = true;
        }
        // Pushed after the bracket is written, so the comma and indentation before it came from
        // the enclosing level.
        if (is_container_start(kind)) {
            levels_.push_back(Level{kind == JSON_TOK_OBJECT});
        }
    }
    void end_of_value() { out_.put('\n'); }

private:
    struct Level {
        bool object;
        // True until the first key or element; it holds back the comma there and marks an empty
        // container at its end.
        bool first = true;
        bool after_key = false;
    };

    // Separator and line break before a key, an element or a top-level value.
    void before_value() {
        if (levels_.empty()) {
            return;
        }
        Level &level = levels_.back();
        if (level.after_key) { // a member's value follows its key on the line
            level.after_key = false;
            return;
        }
        if (!level.first) {
            out_.put(',');
        }
        level.first = false;
        new_line();
    }

    void new_line() {
        if (layout_ == Layout::compact) {
            return;
        }
        out_.put('\n');
        static constexpr std::string_view spaces = "                                ";
        static constexpr std::string_view tabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        const std::string_view blanks = layout_ == Layout::tab ? tabs : spaces;
        // The blanks wanted can exceed what the literal holds, for example 160 at ten levels of
        // indent 16, so they are written in pieces. At the top level none are needed and the loop
        // does not run.
        for (std::size_t left = levels_.size() * indent_; left > 0;) {
            const std::size_t n = left < blanks.size() ? left : blanks.size();
            out_.write(blanks.substr(0, n));
            left -= n;
        }
    }

    Output &out_;
    Layout layout_;
    std::size_t indent_; // blanks per level
    bool ascii_;
    std::vector<Level> levels_;
};

int run_tokens(const Arguments &args) {
    // Declared before the lister, which keeps a reference to it. each_token flushes it and checks
    // for failure before its result is returned.
    Output out(STDOUT_FILENO);
    TokenLister lister(out, args.ascii, args.innermost);
    return each_token(args.files.front(), args.single, lister, out);
}

int run_format(const Arguments &args) {
    Output out(STDOUT_FILENO);
    // The same driver as for tokens; only the writer passed to each_token differs.
    Formatter formatter(out, args.layout, args.indent, args.ascii);
    return each_token(args.files.front(), args.single, formatter, out);
}

int run(int argc, char **argv) {
    // No command at all is a usage error: the help goes to standard error with status 2, while
    // --help prints the same text on standard output with status 0.
    if (argc < 2) {
        std::fwrite(program_help.data(), 1, program_help.size(), stderr);
        return exit_trouble;
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        return print_text(program_help);
    }
    if (command == "--version") {
        return print_text(version_text);
    }
    // Turned away here, so that parse_arguments and the last line of this function can take
    // whatever is neither check nor tokens to be format.
    if (command != "check" && command != "tokens" && command != "format") {
        return usage_error("", "unknown command '" + std::string(command) + "'");
    }
    Arguments args;
    int status = exit_valid;
    // The program name and the command are left out, so index 0 in parse_arguments is the first
    // argument after the command.
    if (parse_arguments(command, argc - 2, argv + 2, args, status) != Parse::run) {
        return status;
    }
    // Comes before either path below opens an input, and applies to all three commands.
    survive_truncation();
    if (command == "check") {
        Output out(STDOUT_FILENO);
        status = run_check(args.files, args.check, out);
        // A failure may show only when the last block is written, so the flush comes before the
        // question. A failed output then replaces the verdict of run_check, even where all files
        // were valid.
        out.flush();
        return out.failed() ? write_failed(out) : status;
    }
    return command == "tokens" ? run_tokens(args) : run_format(args);
}

} // namespace

} // namespace tarnel_tool

int main(int argc, char **argv) { return tarnel_tool::run(argc, argv); }
