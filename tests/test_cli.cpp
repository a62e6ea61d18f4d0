// The tarnel program and the examples, run as a user runs them: arguments,
// standard input from a file or a pipe, exit status, standard output and
// standard error.
#include <tarnel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace {

const std::string program = TARNEL_CLI;
const std::string conformance = std::string(TARNEL_TEST_DATA) + "/conformance";
const std::string bench = TARNEL_BENCH_DATA;

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// A directory of its own for each test, removed afterwards.
class Scratch {
public:
    Scratch() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarnel-cli-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        dir_ = name.data();
    }
    ~Scratch() {
        for (const std::string &file : files_) {
            unlink(file.c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string file(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        write_file(path, bytes);
        files_.push_back(path);
        return path;
    }
    std::string path(const std::string &name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with its standard input read from a file, its output
// collected in files.
Result run_with_stdin_file(const std::vector<std::string> &argv, const std::string &stdin_path) {
    Scratch scratch;
    const std::string out_path = scratch.path("out");
    const std::string err_path = scratch.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    Result result;
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Runs the program with the given bytes as standard input (a regular file).
Result tarnel(std::vector<std::string> args, const std::string &input = "") {
    Scratch scratch;
    args.insert(args.begin(), program);
    return run_with_stdin_file(args, scratch.file("stdin", input));
}

// Runs a shell pipeline: standard input of the program is then a pipe.
Result shell(const std::string &command) { return run_with_stdin_file({"/bin/sh", "-c", command}, "/dev/null"); }

std::vector<std::string> conformance_files(char prefix) {
    std::vector<std::string> files;
    DIR *dir = opendir(conformance.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list " << conformance;
        return files;
    }
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name[0] == prefix && name[1] == '_' && name.substr(name.size() - 5) == ".json") {
            files.push_back(conformance + "/" + name);
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Kinds and texts of every token of every top-level value, for comparing
// documents regardless of layout; "error" ends it.
std::string token_sequence(const std::string &bytes) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    std::string out;
    bool in_value = false;
    for (;;) {
        const json_token kind = json_next(&parser);
        if (kind == JSON_TOK_ERROR) {
            out += "error\n";
            break;
        }
        if (kind == JSON_TOK_DONE) {
            if (!in_value) {
                break;
            }
            out += "done\n";
            in_value = false;
            json_reset(&parser);
            continue;
        }
        in_value = true;
        out += std::to_string(kind);
        if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
            std::size_t length = 0;
            const char *text = json_get_string(&parser, &length);
            out += ' ';
            out.append(text, length);
        }
        out += '\n';
    }
    json_close(&parser);
    return out;
}

// What the library itself says of a file read as exactly one value.
struct Verdict {
    bool valid = false;
    std::string message;
    std::size_t position = 0;
};

Verdict single_value_verdict(const std::string &bytes) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, false);
    json_token kind;
    while ((kind = json_next(&parser)) != JSON_TOK_DONE && kind != JSON_TOK_ERROR) {
    }
    Verdict verdict;
    verdict.valid = kind == JSON_TOK_DONE;
    if (!verdict.valid) {
        verdict.message = json_get_error(&parser);
        verdict.position = json_get_position(&parser);
    }
    json_close(&parser);
    return verdict;
}

std::vector<std::string> round_trip_documents() {
    std::vector<std::string> files = conformance_files('y');
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        files.push_back(bench + "/" + name);
    }
    return files;
}

TEST(CliFormat, OutputReadsAsTheSameTokensAndIsStable) {
    const std::vector<std::vector<std::string>> modes = {{}, {"--compact"}, {"--indent", "0"}, {"--indent=5"}};
    const std::vector<std::string> files = round_trip_documents();
    ASSERT_GT(files.size(), 90u);
    for (const std::string &file : files) {
        const std::string input = read_file(file);
        const std::string expected = token_sequence(input);
        ASSERT_EQ(expected.find("error"), std::string::npos) << file;
        for (const auto &mode : modes) {
            std::vector<std::string> args = {"format"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(file);
            const Result first = tarnel(args);
            ASSERT_EQ(first.status, 0) << file << '\n' << first.err;
            EXPECT_EQ(token_sequence(first.out), expected) << file << ' ' << args[1];
            Scratch scratch;
            args.back() = scratch.file("formatted.json", first.out);
            EXPECT_EQ(tarnel(args).out, first.out) << "formatting again changes nothing: " << file;
        }
    }
}

TEST(CliFormat, LayoutAndEscapes) {
    struct Case {
        std::string input;
        std::string pretty;
        std::string compact;
    };
    const std::vector<Case> cases = {
        {"{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[]}",
         "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}\n",
         "{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[]}\n"},
        // Escapes come out in their shortest form, \/ and \u00e9 decoded;
        // DEL and UTF-8 pass through, the other control bytes are escaped.
        {"[\"\\/\\u00e9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"]",
         "[\n  \"/\xc3\xa9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"\n]\n",
         "[\"/\xc3\xa9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"]\n"},
        // Numbers keep their text; a sequence of values stays a sequence.
        {" -0.50E+07 true\n[ ]false", "-0.50E+07\ntrue\n[]\nfalse\n", "-0.50E+07\ntrue\n[]\nfalse\n"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        const Result pretty = tarnel({"format"}, c.input);
        EXPECT_EQ(pretty.status, 0) << c.input;
        EXPECT_EQ(pretty.out, c.pretty) << c.input;
        const Result compact = tarnel({"format", "--compact", "-"}, c.input);
        EXPECT_EQ(compact.status, 0) << c.input;
        EXPECT_EQ(compact.out, c.compact) << c.input;
    }
    EXPECT_EQ(tarnel({"format", "--indent", "3"}, "[[1]]").out, "[\n   [\n      1\n   ]\n]\n");
    EXPECT_EQ(tarnel({"format", "--indent", "0"}, "{\"k\":[1]}").out, "{\n\"k\": [\n1\n]\n}\n");
}

TEST(CliFormat, StopsAtTheFirstErrorAndReportsIt) {
    const Result result = tarnel({"format", "--compact"}, "[1,\n{\"a\":tru}]");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "[1,{\"a\":");
    EXPECT_EQ(result.err, "<stdin>:2:9: expected 'e' instead of byte '}' (byte 12)\n");
}

TEST(CliFormat, PipeInputLargerThanOneBlock) {
    const std::string file = bench + "/canada.json"; // over 2 MiB: several read blocks
    const Result from_file = tarnel({"format", "--compact", file});
    const Result from_pipe = shell("cat '" + file + "' '" + file + "' | '" + program + "' format --compact");
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.out, from_file.out + from_file.out);
    const Result check = shell("cat '" + file + "' | '" + program + "' check -v");
    EXPECT_EQ(check.out, "<stdin>: 1 value, " + std::to_string(read_file(file).size()) + " bytes\n");
}

TEST(CliFormat, WriteErrorIsReported) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const Result result = shell("'" + program + "' format '" + bench + "/twitter.json' > /dev/full");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

TEST(CliCheck, AgreesWithTheLibraryOnEveryConformanceFile) {
    std::size_t files = 0;
    for (const char prefix : {'y', 'n', 'i'}) {
        for (const std::string &file : conformance_files(prefix)) {
            ++files;
            // The program skips a UTF-8 byte-order mark, which the library refuses.
            const std::string bytes = read_file(file);
            const std::size_t bom = bytes.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
            Verdict verdict = single_value_verdict(bytes.substr(bom));
            verdict.position += bom;
            const Result result = tarnel({"check", "--single", file});
            EXPECT_EQ(result.status, verdict.valid ? 0 : 1) << file << '\n' << result.err;
            if (verdict.valid) {
                EXPECT_EQ(result.err, "") << file;
                continue;
            }
            // FILE:LINE:COLUMN: MESSAGE (byte OFFSET), where OFFSET is the
            // bad byte: the last one the library took, or the one it stopped
            // at; control bytes in the message are shown as \xNN, so only
            // printable messages compare whole.
            std::size_t line = 0, column = 0, offset = 0;
            const std::string head = file + ":";
            ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
            ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(), "%zu:%zu:", &line, &column), 2) << result.err;
            const std::size_t open = result.err.rfind(" (byte ");
            ASSERT_NE(open, std::string::npos) << result.err;
            ASSERT_EQ(std::sscanf(result.err.c_str() + open, " (byte %zu)", &offset), 1) << result.err;
            EXPECT_TRUE(offset == verdict.position || offset + 1 == verdict.position) << file << '\n' << result.err;
            const std::string before = bytes.substr(0, offset);
            const std::size_t last_line_feed = before.rfind('\n');
            EXPECT_EQ(line, 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'))) << file;
            EXPECT_EQ(column, offset - (last_line_feed == std::string::npos ? 0 : last_line_feed + 1) + 1) << file;
            const bool printable = std::all_of(verdict.message.begin(), verdict.message.end(),
                                               [](char c) { return c >= 0x20 && c < 0x7f; });
            if (printable) {
                EXPECT_NE(result.err.find(": " + verdict.message + " (byte"), std::string::npos)
                    << file << '\n' << result.err;
            }
        }
    }
    EXPECT_GT(files, 300u);
}

TEST(CliCheck, ReportsLikeACompiler) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"check"}, "[1,\n2,\n]", 1, "", "<stdin>:3:1: unexpected byte ']' in value (byte 7)\n"},
        {{"check", "-v"}, "{\"a\":1}\n{\"b\":2}\n", 0, "<stdin>: 2 values, 16 bytes\n", ""},
        {{"check", "-v"}, "[1][2]truefalse", 0, "<stdin>: 4 values, 15 bytes\n", ""},
        {{"check", "-v"}, " \n", 0, "<stdin>: 0 values, 2 bytes\n", ""},
        {{"check", "--single", "-v"}, "[1] \n", 0, "<stdin>: 1 value, 5 bytes\n", ""},
        {{"check", "--single"}, "1 2", 1, "", "<stdin>:1:3: expected end of text instead of byte '2' (byte 2)\n"},
        {{"check", "--single"}, "[1]\n\n  {}", 1, "", "<stdin>:3:3: expected end of text instead of byte '{' (byte 7)\n"},
        {{"check", "--single"}, "\n", 1, "", "<stdin>:2:1: unexpected end of text (byte 1)\n"},
        {{"check"}, "{\"a\":1}\n{\"b\" 2}\n", 1, "", "<stdin>:2:6: expected ':' after member name (byte 13)\n"},
        // A byte named in a message is shown as \xNN unless printable.
        {{"check"}, "[\x01]", 1, "", "<stdin>:1:2: unexpected byte '\\x01' in value (byte 1)\n"},
        {{"check"}, "\"\xff\"", 1, "", "<stdin>:1:2: invalid UTF-8 character (byte 1)\n"},
    };
    for (const Case &c : cases) {
        const Result result = tarnel(c.args, c.input);
        EXPECT_EQ(result.status, c.status) << c.input;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_EQ(result.err, c.err) << c.input;
    }
}

TEST(CliCheck, SeveralFilesEachReported) {
    Scratch scratch;
    const std::string good = scratch.file("good.json", "{}");
    const std::string bad = scratch.file("bad.json", "[1,]");
    const std::string missing = scratch.path("missing.json");

    Result result = tarnel({"check", "-v", good, bad, good});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, good + ": 1 value, 2 bytes\n" + good + ": 1 value, 2 bytes\n");
    EXPECT_EQ(result.err, bad + ":1:4: unexpected byte ']' in value (byte 3)\n");

    result = tarnel({"check", bad, missing, good});
    EXPECT_EQ(result.status, 2) << "an unreadable file outweighs an invalid one";
    EXPECT_NE(result.err.find(bad + ":1:4:"), std::string::npos);
    EXPECT_NE(result.err.find("tarnel: cannot read " + missing + ": No such file or directory"), std::string::npos)
        << result.err;

    result = tarnel({"check", TARNEL_TEST_DATA});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;

    result = tarnel({"check", "--", "-v"});
    EXPECT_EQ(result.status, 2) << "after -- a name is a file";
}

TEST(CliTokens, OneUnambiguousLinePerToken) {
    const std::string input = "{\"a/b~c\":[1.0,\"x\\ny\\u0000\"],\"\":{\"\":[true,false,null]}}\n[[]]";
    const Result result = tarnel({"tokens"}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\"\" 0 object\n"
                          "\"/a~1b~0c\" 1 key \"a/b~c\"\n"
                          "\"/a~1b~0c\" 1 array\n"
                          "\"/a~1b~0c/0\" 2 number 1.0\n"
                          "\"/a~1b~0c/1\" 2 string \"x\\ny\\u0000\"\n"
                          "\"/a~1b~0c\" 1 array_end\n"
                          "\"/\" 1 key \"\"\n"
                          "\"/\" 1 object\n"
                          "\"//\" 2 key \"\"\n"
                          "\"//\" 2 array\n"
                          "\"///0\" 3 true\n"
                          "\"///1\" 3 false\n"
                          "\"///2\" 3 null\n"
                          "\"//\" 2 array_end\n"
                          "\"/\" 1 object_end\n"
                          "\"\" 0 object_end\n"
                          "\"\" 0 array\n"
                          "\"/0\" 1 array\n"
                          "\"/0\" 1 array_end\n"
                          "\"\" 0 array_end\n");
}

TEST(CliTokens, EveryTokenOfALargeDocumentOnItsOwnLine) {
    const std::string file = bench + "/twitter.json"; // strings with line feeds and escapes
    const std::string bytes = read_file(file);
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    std::size_t tokens = 0;
    std::size_t line_feeds_in_strings = 0;
    for (json_token kind; (kind = json_next(&parser)) != JSON_TOK_DONE; ++tokens) {
        ASSERT_NE(kind, JSON_TOK_ERROR);
        std::size_t length = 0;
        const char *text = json_get_string(&parser, &length);
        if (kind == JSON_TOK_STRING) {
            line_feeds_in_strings += static_cast<std::size_t>(std::count(text, text + length, '\n'));
        }
    }
    json_close(&parser);
    ASSERT_GT(line_feeds_in_strings, 0u) << "the document should test escaping";
    const Result result = tarnel({"tokens", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')), tokens);
}

TEST(CliTokens, ErrorAfterTheTokensBeforeIt) {
    const Result result = tarnel({"tokens"}, "[1,x]");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\"\" 0 array\n\"/0\" 1 number 1\n");
    EXPECT_EQ(result.err, "<stdin>:1:4: unexpected byte 'x' in value (byte 3)\n");
}

TEST(CliUsage, HelpVersionAndMistakes) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"check", "--help"}, {"tokens", "--help"},
                                               {"format", "-h"}}) {
        const Result result = tarnel(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("Usage: tarnel", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
    }
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--version"}, {"check", "--version"}, {"format", "--version"}}) {
        const Result result = tarnel(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("tarnel ", 0), 0u);
        EXPECT_NE(result.out.find_first_of("0123456789"), std::string::npos);
    }
    Scratch scratch;
    const std::string file = scratch.file("a.json", "[]");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {},
             {"lint"},
             {"check", "--bogus"},
             {"check", "--compact"},
             {"tokens", "-v"},
             {"tokens", file, file},
             {"format", file, file},
             {"format", "--indent"},
             {"format", "--indent", "17"},
             {"format", "--indent", "x"},
             {"format", "--indent=-1"}}) {
        const Result result = tarnel(args, "[]");
        EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
    }
}

// The examples are programs a user copies; they must do what they say.
TEST(CliExamples, CountValidateAndPrintMember) {
#ifndef TARNEL_EXAMPLE_VALIDATE
    GTEST_SKIP() << "built without the examples";
#else
    const std::string stream = "{\"id\":1,\"name\":\"a\",\"tags\":[{\"name\":\"inner\"}]}\n"
                               "{\"tags\":[],\"name\":\"b\\n\"}\n"
                               "{\"id\":3}\n[\"not an object\"]\n";
    Scratch scratch;
    const std::string input = scratch.file("stream.ndjson", stream);

    Result result = run_with_stdin_file({TARNEL_EXAMPLE_COUNT_VALUES}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "4\n");

    result = run_with_stdin_file({TARNEL_EXAMPLE_PRINT_MEMBER, "name"}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a\nb\n\n");

    result = run_with_stdin_file({TARNEL_EXAMPLE_VALIDATE}, input);
    EXPECT_EQ(result.status, 0) << result.err;

    const std::string broken = scratch.file("broken.ndjson", "{\"id\":1}\n{\"id\":}\n");
    result = run_with_stdin_file({TARNEL_EXAMPLE_VALIDATE}, broken);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "line 2: unexpected byte '}' in value\n");
    result = run_with_stdin_file({TARNEL_EXAMPLE_COUNT_VALUES}, broken);
    EXPECT_EQ(result.status, 1);
#endif
}

} // namespace
