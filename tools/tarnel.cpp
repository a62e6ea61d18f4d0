// tarnel: validate, list the tokens of, or reformat JSON from the command line.
//
// Exit status: 0 valid, 1 invalid JSON, 2 usage error or unreadable input.
#include "../src/messages.hpp"
#include "input.hpp"
#include "output.hpp"

#include <tarnel.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace tarnel_tool {

namespace {

constexpr int exit_valid = 0;
constexpr int exit_invalid = 1;
constexpr int exit_trouble = 2;

constexpr std::string_view version_text = "tarnel " TARNEL_VERSION "\n";
constexpr int default_indent = 2;
constexpr int max_indent = 16;

constexpr std::string_view program_help =
    "Usage: tarnel COMMAND [OPTION]... [FILE]...\n"
    "Validate, list or reformat JSON. FILE '-' or none reads standard input.\n"
    "A file may hold a sequence of top-level values (NDJSON, concatenated JSON).\n"
    "\n"
    "Commands:\n"
    "  check [--single] [-v] FILE...   validate\n"
    "  tokens FILE                     print one token per line\n"
    "  format [--indent N | --compact] FILE\n"
    "                                  re-emit pretty-printed or minified\n"
    "\n"
    "Options: --help, --version (also after a command).\n"
    "Errors are reported as FILE:LINE: MESSAGE (byte OFFSET).\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error or unreadable file.\n";

constexpr std::string_view check_help =
    "Usage: tarnel check [--single] [-v] [FILE]...\n"
    "Validate each FILE (standard input for '-' or none). By default a file is a\n"
    "sequence of top-level values (NDJSON, concatenated JSON); the first error of\n"
    "each file is reported as FILE:LINE: MESSAGE (byte OFFSET).\n"
    "\n"
    "  --single    demand exactly one top-level value per file\n"
    "  -v          print the number of values and bytes of each valid file\n"
    "\n"
    "Exit status: 0 all valid, 1 some file invalid, 2 usage error or unreadable file.\n";

constexpr std::string_view tokens_help =
    "Usage: tarnel tokens [FILE]\n"
    "Print one line per token: its JSON Pointer (RFC 6901) as a JSON string, its\n"
    "depth (the containers around it), its kind, and for keys, strings and numbers\n"
    "the text (strings as JSON strings). Kinds: object, object_end, array,\n"
    "array_end, key, string, number, true, false, null.\n"
    "\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error or unreadable file.\n";

constexpr std::string_view format_help =
    "Usage: tarnel format [--indent N | --compact] [FILE]\n"
    "Re-emit the JSON of FILE, streaming, in constant memory: pretty-printed with\n"
    "N spaces per level (default 2, at most 16), or minified with --compact. Each\n"
    "top-level value ends with a line feed. On an error the output stops there.\n"
    "\n"
    "Exit status: 0 valid, 1 invalid JSON, 2 usage error or unreadable file.\n";

void print_to(std::FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

int usage_error(std::string_view command, const std::string &message) {
    std::string text = "tarnel: " + message + "\n";
    text += command.empty() ? "Try 'tarnel --help'.\n" : "Try 'tarnel " + std::string(command) + " --help'.\n";
    print_to(stderr, text);
    return exit_trouble;
}

std::string display_name(const std::string &path) { return path == "-" ? "<stdin>" : path; }

// The message's bytes as printable text: a control or high byte named in a
// message would otherwise break the one-line report.
std::string printable(std::string_view message) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void report_error(const std::string &path, std::size_t line, std::string_view message, std::size_t offset) {
    std::fprintf(stderr, "%s:%zu: %s (byte %zu)\n", display_name(path).c_str(), line, printable(message).c_str(),
                 offset);
}

void report_error(const std::string &path, const json_parser &parser) {
    const char *message = json_get_error(&parser);
    report_error(path, json_get_lineno(&parser), message != nullptr ? message : "invalid input",
                 json_get_position(&parser));
}

void report_unreadable(const std::string &path, const std::string &reason) {
    std::fprintf(stderr, "tarnel: cannot read %s: %s\n", display_name(path).c_str(), reason.c_str());
}

// An opened parser that is closed when it goes away.
class Parser {
public:
    explicit Parser(Input &input) { input.attach(&record_); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser() { json_close(&record_); }
    json_parser *get() { return &record_; }

private:
    json_parser record_;
};

// Parsed options and operands of one command.
struct Arguments {
    std::vector<std::string> files;
    bool single = false;
    bool verbose = false;
    bool compact = false;
    int indent = default_indent;
};

enum class Parse { run, done, failed };

bool parse_indent(std::string_view text, int &indent) {
    if (text.empty() || text.size() > 2) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > max_indent) {
        return false;
    }
    indent = value;
    return true;
}

// Reads the arguments of a command; prints help or version itself.
Parse parse_arguments(std::string_view command, int argc, char **argv, Arguments &args, int &status) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            args.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            print_to(stdout, command == "check" ? check_help : command == "tokens" ? tokens_help : format_help);
            status = exit_valid;
            return Parse::done;
        } else if (arg == "--version") {
            print_to(stdout, version_text);
            status = exit_valid;
            return Parse::done;
        } else if (command == "check" && arg == "--single") {
            args.single = true;
        } else if (command == "check" && (arg == "-v" || arg == "--verbose")) {
            args.verbose = true;
        } else if (command == "format" && arg == "--compact") {
            args.compact = true;
        } else if (command == "format" && (arg == "--indent" || arg.substr(0, 9) == "--indent=")) {
            std::string_view value;
            if (arg == "--indent") {
                if (i + 1 == argc) {
                    status = usage_error(command, "option '--indent' needs a number");
                    return Parse::failed;
                }
                value = argv[++i];
            } else {
                value = arg.substr(9);
            }
            if (!parse_indent(value, args.indent)) {
                status = usage_error(command, "invalid indent '" + std::string(value) + "' (0 to 16)");
                return Parse::failed;
            }
        } else {
            status = usage_error(command, "unknown option '" + std::string(arg) + "' for " + std::string(command));
            return Parse::failed;
        }
    }
    if (args.files.empty()) {
        args.files.emplace_back("-");
    }
    if (command != "check" && args.files.size() > 1) {
        status = usage_error(command, std::string(command) + " takes one FILE");
        return Parse::failed;
    }
    return Parse::run;
}

// After a single value only whitespace may follow. It is read here with
// json_source_get, which counts the lines it passes, so that an error names
// the line of the offending byte. Returns that byte, unread, or -1.
int skip_trailing_space(json_parser *p) {
    int c;
    while (json_isspace(c = json_source_peek(p))) {
        json_source_get(p);
    }
    return c;
}

// check: every value of the file is read in full; json_skip does the work.
int check_file(const std::string &path, const Arguments &args) {
    Input input;
    std::string reason;
    if (!input.open(path, reason)) {
        report_unreadable(path, reason);
        return exit_trouble;
    }
    Parser parser(input);
    json_parser *p = parser.get();
    std::size_t values = 0;
    bool parsed = true;
    int trailing = -1; // with --single, the byte after the value
    for (;;) {
        const json_token first = json_skip(p);
        if (first == JSON_TOK_DONE) { // no value left
            break;
        }
        if (first == JSON_TOK_ERROR) {
            parsed = false;
            break;
        }
        json_next(p); // the value's own JSON_TOK_DONE
        ++values;
        if (args.single) {
            trailing = skip_trailing_space(p);
            break;
        }
        json_reset(p);
    }
    if (input.read_error() != 0) {
        report_unreadable(path, std::strerror(input.read_error()));
        return exit_trouble;
    }
    if (!parsed) {
        report_error(path, *p);
        return exit_invalid;
    }
    if (args.single && (values == 0 || trailing != -1)) {
        // The library's own messages for the same errors, spelled as it
        // spells them.
        std::string message = tarnel::messages::unexpected_end_of_text;
        if (trailing != -1) {
            char formatted[JSON_MESSAGE_SIZE];
            char spelled[JSON_MESSAGE_SIZE];
            const int length = std::snprintf(formatted, sizeof formatted,
                                             tarnel::messages::expected_end_of_text_instead_of_byte,
                                             trailing);
            const std::size_t produced =
                length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof formatted - 1);
            tarnel::messages::spell_nuls(spelled, sizeof spelled, formatted, produced);
            message = spelled;
        }
        report_error(path, json_get_lineno(p), message, json_get_position(p));
        return exit_invalid;
    }
    if (args.verbose) {
        std::printf("%s: %zu value%s, %zu bytes\n", display_name(path).c_str(), values, values == 1 ? "" : "s",
                    json_get_position(p));
    }
    return exit_valid;
}

int run_check(const Arguments &args) {
    int status = exit_valid;
    for (const std::string &path : args.files) {
        const int file_status = check_file(path, args);
        status = file_status > status ? file_status : status;
    }
    return status;
}

bool is_container_start(json_token kind) { return kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY; }
bool is_container_end(json_token kind) { return kind == JSON_TOK_OBJECT_END || kind == JSON_TOK_ARRAY_END; }

std::string_view token_text(json_parser *p) {
    std::size_t length = 0;
    const char *text = json_get_string(p, &length);
    return std::string_view(text, length == 0 ? 0 : length - 1);
}

std::string_view keyword(json_token kind) {
    switch (kind) {
    case JSON_TOK_TRUE: return "true";
    case JSON_TOK_FALSE: return "false";
    default: return "null";
    }
}

// Writes the tokens of every value of the input, in order, to a writer with
// on_token(kind, parser) and end_of_value(); stops at the first error.
template <class Writer> int each_token(const std::string &path, Writer &writer, Output &out) {
    Input input;
    std::string reason;
    if (!input.open(path, reason)) {
        report_unreadable(path, reason);
        return exit_trouble;
    }
    Parser parser(input);
    json_parser *p = parser.get();
    bool in_value = false;
    bool valid = true;
    for (;;) {
        const json_token kind = json_next(p);
        if (kind == JSON_TOK_ERROR) {
            valid = false;
            break;
        }
        if (kind == JSON_TOK_DONE) {
            if (!in_value) {
                break;
            }
            writer.end_of_value();
            in_value = false;
            json_reset(p);
            continue;
        }
        in_value = true;
        writer.on_token(kind, p);
    }
    out.flush();
    if (input.read_error() != 0) {
        report_unreadable(path, std::strerror(input.read_error()));
        return exit_trouble;
    }
    if (!valid) {
        report_error(path, *p);
        return exit_invalid;
    }
    return exit_valid;
}

// tokens: keeps the path of the current token as a JSON Pointer, and per
// open container where its own path ends.
class TokenLister {
public:
    explicit TokenLister(Output &out) : out_(out) {}

    void on_token(json_token kind, json_parser *p) {
        if (!levels_.empty()) {
            Level &level = levels_.back();
            if (level.object && !level.after_key && kind == JSON_TOK_STRING) {
                path_.resize(level.base);
                path_ += '/';
                append_reference_token(token_text(p));
                level.after_key = true;
                line("key", Text::quoted, token_text(p));
                return;
            }
            if (level.object) {
                level.after_key = false;
            } else if (kind != JSON_TOK_ARRAY_END) {
                path_.resize(level.base);
                path_ += '/';
                append_index(level.next_index++);
            }
        }
        if (is_container_end(kind)) {
            path_.resize(levels_.back().base);
            levels_.pop_back();
            line(kind == JSON_TOK_OBJECT_END ? "object_end" : "array_end");
            return;
        }
        switch (kind) {
        case JSON_TOK_OBJECT: line("object"); break;
        case JSON_TOK_ARRAY: line("array"); break;
        case JSON_TOK_STRING: line("string", Text::quoted, token_text(p)); break;
        case JSON_TOK_NUMBER: line("number", Text::raw, token_text(p)); break;
        default: line(keyword(kind)); break;
        }
        if (is_container_start(kind)) {
            levels_.push_back(Level{kind == JSON_TOK_OBJECT, path_.size()});
        }
    }
    void end_of_value() { path_.clear(); }

private:
    struct Level {
        bool object;
        std::size_t base; // length of the container's own path
        std::size_t next_index = 0;
        bool after_key = false;
    };

    void append_index(std::size_t index) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, index);
        path_.append(digits, static_cast<std::size_t>(result.ptr - digits));
    }

    // RFC 6901: '~' is written ~0 and '/' is written ~1.
    void append_reference_token(std::string_view name) {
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

    enum class Text { none, raw, quoted };

    // One line: pointer, depth, kind, and the text of keys, strings, numbers.
    void line(std::string_view kind, Text shown = Text::none, std::string_view text = {}) {
        out_.write_json_string(path_);
        out_.put(' ');
        out_.write_number(levels_.size());
        out_.put(' ');
        out_.write(kind);
        if (shown != Text::none) {
            out_.put(' ');
            if (shown == Text::quoted) {
                out_.write_json_string(text);
            } else {
                out_.write(text);
            }
        }
        out_.put('\n');
    }

    Output &out_;
    std::string path_;
    std::vector<Level> levels_;
};

// format: only a stack of container kinds, so memory stays constant.
class Formatter {
public:
    Formatter(Output &out, bool compact, int indent) : out_(out), compact_(compact), indent_(indent) {}

    void on_token(json_token kind, json_parser *p) {
        if (is_container_end(kind)) {
            const bool empty = levels_.back().first;
            levels_.pop_back();
            if (!empty) {
                new_line();
            }
            out_.put(kind == JSON_TOK_OBJECT_END ? '}' : ']');
            return;
        }
        const bool is_key = !levels_.empty() && levels_.back().object && !levels_.back().after_key;
        before_value();
        switch (kind) {
        case JSON_TOK_OBJECT: out_.put('{'); break;
        case JSON_TOK_ARRAY: out_.put('['); break;
        case JSON_TOK_STRING: out_.write_json_string(token_text(p)); break;
        case JSON_TOK_NUMBER: out_.write(token_text(p)); break;
        default: out_.write(keyword(kind)); break;
        }
        if (is_key) {
            out_.write(compact_ ? ":" : ": ");
            levels_.back().after_key = true;
        }
        if (is_container_start(kind)) {
            levels_.push_back(Level{kind == JSON_TOK_OBJECT});
        }
    }
    void end_of_value() { out_.put('\n'); }

private:
    struct Level {
        bool object;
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
        if (compact_) {
            return;
        }
        out_.put('\n');
        for (std::size_t spaces = levels_.size() * static_cast<std::size_t>(indent_); spaces > 0;) {
            static constexpr std::string_view blanks = "                                ";
            const std::size_t n = spaces < blanks.size() ? spaces : blanks.size();
            out_.write(blanks.substr(0, n));
            spaces -= n;
        }
    }

    Output &out_;
    bool compact_;
    int indent_;
    std::vector<Level> levels_;
};

int finish_output(int status, const Output &out) {
    if (out.error() != 0) {
        std::fprintf(stderr, "tarnel: cannot write the output: %s\n", std::strerror(out.error()));
        return exit_trouble;
    }
    return status;
}

int run_tokens(const Arguments &args) {
    Output out(STDOUT_FILENO);
    TokenLister lister(out);
    const int status = each_token(args.files.front(), lister, out);
    return finish_output(status, out);
}

int run_format(const Arguments &args) {
    Output out(STDOUT_FILENO);
    Formatter formatter(out, args.compact, args.indent);
    const int status = each_token(args.files.front(), formatter, out);
    return finish_output(status, out);
}

int run(int argc, char **argv) {
    if (argc < 2) {
        print_to(stderr, program_help);
        return exit_trouble;
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        print_to(stdout, program_help);
        return exit_valid;
    }
    if (command == "--version") {
        print_to(stdout, version_text);
        return exit_valid;
    }
    if (command != "check" && command != "tokens" && command != "format") {
        return usage_error("", "unknown command '" + std::string(command) + "'");
    }
    Arguments args;
    int status = exit_valid;
    if (parse_arguments(command, argc - 2, argv + 2, args, status) != Parse::run) {
        return status;
    }
    if (command == "check") {
        return run_check(args);
    }
    return command == "tokens" ? run_tokens(args) : run_format(args);
}

} // namespace

} // namespace tarnel_tool

int main(int argc, char **argv) { return tarnel_tool::run(argc, argv); }
