// The tarnel program and the examples, run as a user runs them: arguments,
// standard input from a file or a pipe, exit status, standard output and
// standard error.
#include <tarnel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Starts the tarnel program and the example programs as child processes and compares exit status,
// standard output and standard error with written-out text, or with what the library says of the
// same bytes. The helpers tarnel, piped and shell all end in run_with_stdin_file, which collects
// both outputs in temporary files and hands back a Result. Many inputs are run twice, as a regular
// file and through a pipe, because the program reads the two in different ways yet should report
// the same. Two tests spawn the program themselves, since they must time their writes against a
// child that is still running. Scratch owns the temporary files, so it has to live until the child
// has ended and its output was read.
extern char **environ;

namespace {

// Used both as an argv entry and inside single quotes in shell commands, so the path must hold no
// single quote. posix_spawn does not search PATH, so it must also be a path that resolves as it
// stands.
const std::string program = TARNEL_CLI;
const std::string conformance = std::string(TARNEL_TEST_DATA) + "/conformance";
const std::string bench = TARNEL_BENCH_DATA;

// Reads in binary mode, so the bytes and their count match what the program sees. A file that
// cannot be opened gives an empty string, not a failure, so callers that depend on the content
// check it themselves.
std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Creates the file or replaces its content. The stream is flushed and closed when the function
// returns, so a child started afterwards sees all the bytes.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

// A directory of its own for each test, removed afterwards.
class Scratch {
public:
    // mkdtemp overwrites the X characters of its argument in place, so the pattern is copied into
    // a writable buffer that ends in a zero byte. ADD_FAILURE is used because the ASSERT macros
    // return from the function, which a constructor does not allow; the test is marked failed but
    // runs on.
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
    // Errors from unlink are ignored, because a registered name may never have been created, as
    // with missing.json. rmdir removes an empty directory and nothing else, so a file the child
    // makes here stays behind, with its directory, unless its name was registered through path().
    ~Scratch() {
        for (const std::string &file : files_) {
            unlink(file.c_str());
        }
        rmdir(dir_.c_str());
    }
    // Writes the bytes and registers the file for removal in one step. The full path comes back,
    // ready to be used as an argument.
    std::string file(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        write_file(path, bytes);
        files_.push_back(path);
        return path;
    }
    // Registers a name without creating the file: for output the child will write, or for a file
    // that must be missing. The path is returned by value, so it stays good when files_ grows
    // later.
    std::string path(const std::string &name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

struct Result {
    // Stays -1 when the program could not be started. Exit statuses run from 0 to 255, so no real
    // run can be taken for this one.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with its standard input read from a file, its output
// collected in files.
Result run_with_stdin_file(const std::vector<std::string> &argv, const std::string &stdin_path) {
    // The directory goes away when the function returns. By then the child has been waited for and
    // both outputs are copied into the Result.
    Scratch scratch;
    const std::string out_path = scratch.path("out");
    const std::string err_path = scratch.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in the order they are added, before the new program starts.
    // The parent's own descriptors stay as they are.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    // Output goes to files and not to pipes, so the child can write any amount without a reader.
    // With pipes, a child that filled one would block while the parent sat in waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char *> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn.
    // posix_spawn takes non-const pointers but does not write to the strings, hence the cast.
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    // The argument list must end in a null pointer; without it the spawn would read past the
    // vector.
    args.push_back(nullptr);
    Result result;
    pid_t pid = 0;
    // posix_spawn returns an error number directly and leaves the reason out of errno. The child
    // gets this process's environment through environ.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // An exit with 2 gives 2; a death by SIGKILL, signal 9, gives 128 + 9 = 137, the number a
    // shell would report. A crash therefore cannot match the 0, 1 or 2 the tests expect.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Runs the program with the given bytes as standard input (a regular file).
Result tarnel(std::vector<std::string> args, const std::string &input = "") {
    // Holds the input file apart from the output files, which have a directory of their own in
    // run_with_stdin_file. It is removed after that call has returned, so the child can read it to
    // the end.
    Scratch scratch;
    // The program becomes argv[0]. args is a copy, so a caller can run the same list again, as the
    // second pass over formatted output does.
    args.insert(args.begin(), program);
    return run_with_stdin_file(args, scratch.file("stdin", input));
}

// Runs a shell pipeline: standard input of the program is then a pipe.
Result shell(const std::string &command) {
    // The shell's own standard input is /dev/null, so a command that is given no other input meets
    // the end at once. The status is that of the last command in a pipeline, so the program under
    // test must come last. Standard error collects what every command of the pipeline writes
    // there.
    return run_with_stdin_file({"/bin/sh", "-c", command}, "/dev/null");
}

// Lists the conformance files whose names start with the prefix and an underscore, as full paths.
// A directory that cannot be opened marks the test failed and gives an empty list.
std::vector<std::string> conformance_files(char prefix) {
    std::vector<std::string> files;
    DIR *dir = opendir(conformance.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list " << conformance;
        return files;
    }
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test comes first because it protects the rest: with a name of four characters,
        // size() - 5 would wrap round to a huge number and substr would throw. A name such as
        // y_a.json passes.
        if (name.size() > 5 && name[0] == prefix && name[1] == '_' &&
            name.substr(name.size() - 5) == ".json") {
            files.push_back(conformance + "/" + name);
        }
    }
    closedir(dir);
    // readdir gives names in no fixed order. Sorting makes failures come in the same order on each
    // run, and so does the long input that one test builds by joining the files.
    std::sort(files.begin(), files.end());
    return files;
}

// Kinds and texts of every token of every top-level value, for comparing
// documents regardless of layout; "error" ends it.
std::string token_sequence(const std::string &bytes) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    std::string out;
    // JSON_TOK_DONE stands both for the end of a value and for the end of the text, and this flag
    // tells them apart. For the text 1 2 the parser gives number, done, number, done, done: the
    // first two come after a token, so they are written out and followed by json_reset. The third
    // has no token before it and ends the loop.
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

// Streaming is switched off before the first json_next, so anything but white space after the
// first value is an error. The loop body is empty because the kind of the last token is all that
// matters. This mirrors check --single.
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
        // Message and position are taken while the parser is still open; the message is copied
        // into a string of its own.
        verdict.message = json_get_error(&parser);
        verdict.position = json_get_position(&parser);
    }
    json_close(&parser);
    return verdict;
}

// The y files are the conformance files expected to be valid, and the three benchmark documents
// add size and real text. Each must read without an error, since the round trip test asserts that
// before it formats anything.
std::vector<std::string> round_trip_documents() {
    std::vector<std::string> files = conformance_files('y');
    for (const char *name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
        files.push_back(bench + "/" + name);
    }
    return files;
}

// Two properties are tested for every file and mode: formatting keeps the tokens, and formatting
// the result once more gives the same bytes. The first is judged by the library and not by the
// program, so an error in the program's own reading cannot hide itself.
TEST(CliFormat, OutputReadsAsTheSameTokensAndIsStable) {
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--compact"}, {"--indent", "0"}, {"--indent=5"}, {"--tab"}, {"--compact", "--ascii"}};
    const std::vector<std::string> files = round_trip_documents();
    // Without this floor, a wrong or nearly empty directory would leave the loop with little to do
    // and the test would pass.
    ASSERT_GT(files.size(), 90u);
    for (const std::string &file : files) {
        const std::string input = read_file(file);
        const std::string expected = token_sequence(input);
        // token_sequence writes the word error when the parser fails. The search also covers the
        // text of strings, so a document added to the list must not contain that word.
        ASSERT_EQ(expected.find("error"), std::string::npos) << file;
        for (const auto &mode : modes) {
            std::vector<std::string> args = {"format"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(file);
            const Result first = tarnel(args);
            ASSERT_EQ(first.status, 0) << file << '\n' << first.err;
            EXPECT_EQ(token_sequence(first.out), expected) << file << ' ' << args[1];
            Scratch scratch;
            // The file is the last argument, so replacing it keeps the options and the second run
            // uses the same mode as the first.
            args.back() = scratch.file("formatted.json", first.out);
            EXPECT_EQ(tarnel(args).out, first.out) << "formatting again changes nothing: " << file;
        }
    }
}

// Each input is formatted twice, with the default layout and with --compact. The first call names
// no file and the second names -, and both mean standard input. The empty input shows that no
// value at all is still a success with no output.
TEST(CliFormat, LayoutAndEscapes) {
    struct Case {
        std::string input;
        std::string pretty;
        std::string compact;
    };
    const std::vector<Case> cases = {
        {"{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[]}",
         "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": "
         "[]\n}\n",
         "{\"a\":[1,{\"b\":null}],\"c\":{},\"d\":[]}\n"},
        // Escapes come out in their shortest form, \/ and \u00e9 decoded;
        // DEL and UTF-8 pass through, the other control bytes are escaped.
        {"[\"\\/\\u00e9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"]",
         "[\n  \"/\xc3\xa9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"\n]\n",
         "[\"/\xc3\xa9\\u0000\\u001f\\b\\f\\n\\r\\t\\\"\\\\\x7f\xe2\x82\xac\"]\n"},
        // Numbers keep their text; a sequence of values stays a sequence.
        {" -0.50E+07 true\n[ ]false", "-0.50E+07\ntrue\n[]\nfalse\n",
         "-0.50E+07\ntrue\n[]\nfalse\n"},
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
    // Each level adds three spaces: the inner bracket stands at 3 and the number, two levels deep,
    // at 6.
    EXPECT_EQ(tarnel({"format", "--indent", "3"}, "[[1]]").out, "[\n   [\n      1\n   ]\n]\n");
    // An indent of 0 is not the compact form: the line breaks and the space after the colon stay,
    // and just the leading spaces go.
    EXPECT_EQ(tarnel({"format", "--indent", "0"}, "{\"k\":[1]}").out, "{\n\"k\": [\n1\n]\n}\n");
}

// What was formatted before the error stays in the output, cut off without a line feed. The bad
// brace is byte 12 and the second line starts at byte 4, so its column is 12 - 4 + 1 = 9.
TEST(CliFormat, StopsAtTheFirstErrorAndReportsIt) {
    const Result result = tarnel({"format", "--compact"}, "[1,\n{\"a\":tru}]");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "[1,{\"a\":");
    EXPECT_EQ(result.err, "<stdin>:2:9: expected 'e' instead of byte '}' (byte 12)\n");
}

TEST(CliFormat, PipeInputLargerThanOneBlock) {
    const std::string file = bench + "/canada.json"; // over 2 MiB: several read blocks
    const Result from_file = tarnel({"format", "--compact", file});
    // The document goes through the pipe twice, as two values in a row. Each formatted value ends
    // in a line feed, so the expected output is simply the file's output two times over.
    const Result from_pipe =
        shell("cat '" + file + "' '" + file + "' | '" + program + "' format --compact");
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.out, from_file.out + from_file.out);
    // The byte count in the report has to match the file's size, which fails if a block is lost or
    // counted twice.
    const Result check = shell("cat '" + file + "' | '" + program + "' check -v");
    EXPECT_EQ(check.out,
              "<stdin>: 1 value, " + std::to_string(read_file(file).size()) + " bytes\n");
}

TEST(CliFormat, WriteErrorIsReported) {
    // /dev/full is a Linux device on which writes fail with no space left. Systems without it skip
    // the test.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    // The redirection inside the command replaces the output file set up by run_with_stdin_file,
    // while standard error is still collected. Status 2 means the work could not be done, as
    // opposed to 1 for bad JSON.
    const Result result =
        shell("'" + program + "' format '" + bench + "/twitter.json' > /dev/full");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

// No verdict is written down here: for each file the library's answer is the expected one. The
// program's line, column and offset are then checked against each other by counting in the file's
// bytes.
TEST(CliCheck, AgreesWithTheLibraryOnEveryConformanceFile) {
    std::size_t files = 0;
    for (const char prefix : {'y', 'n', 'i'}) {
        for (const std::string &file : conformance_files(prefix)) {
            ++files;
            // The program skips a UTF-8 byte-order mark, which the library refuses.
            const std::string bytes = read_file(file);
            // rfind with start position 0 can match at the very beginning and nowhere else, so
            // this asks whether the bytes start with the mark.
            const std::size_t bom = bytes.rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
            Verdict verdict = single_value_verdict(bytes.substr(bom));
            // The library saw the text without the mark, but the program counts bytes of the whole
            // file. With a mark in front, library position 4 is compared as 7.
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
            ASSERT_EQ(std::sscanf(result.err.c_str() + head.size(), "%zu:%zu:", &line, &column), 2)
                << result.err;
            // The search runs from the end, so the same words earlier in the line, in a path for
            // example, cannot be taken for the offset.
            const std::size_t open = result.err.rfind(" (byte ");
            ASSERT_NE(open, std::string::npos) << result.err;
            ASSERT_EQ(std::sscanf(result.err.c_str() + open, " (byte %zu)", &offset), 1)
                << result.err;
            // Both forms occur. In [1 2] the library has taken the 2 at byte 3 and stands at 4, so
            // offset + 1 matches; in [1e] it stops at the bracket without taking it and stands at
            // 3 itself.
            EXPECT_TRUE(offset == verdict.position || offset + 1 == verdict.position)
                << file << '\n'
                << result.err;
            const std::string before = bytes.substr(0, offset);
            const std::size_t last_line_feed = before.rfind('\n');
            EXPECT_EQ(line,
                      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')))
                << file;
            EXPECT_EQ(column,
                      offset - (last_line_feed == std::string::npos ? 0 : last_line_feed + 1) + 1)
                << file;
            // Bytes from 0x80 up fail this test whether char is signed or not: as negative numbers
            // they are below 0x20, as positive ones they are above 0x7e.
            const bool printable = std::all_of(verdict.message.begin(), verdict.message.end(),
                                               [](char c) { return c >= 0x20 && c < 0x7f; });
            if (printable) {
                EXPECT_NE(result.err.find(": " + verdict.message + " (byte"), std::string::npos)
                    << file << '\n'
                    << result.err;
            }
        }
    }
    // Guards against a directory that lists too few files, with which the loops would pass without
    // testing much.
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
        {{"check", "--single"},
         "1 2",
         1,
         "",
         "<stdin>:1:3: expected end of text instead of byte '2' (byte 2)\n"},
        {{"check", "--single"},
         "[1]\n\n  {}",
         1,
         "",
         "<stdin>:3:3: expected end of text instead of byte '{' (byte 7)\n"},
        {{"check", "--single"}, "\n", 1, "", "<stdin>:2:1: unexpected end of text (byte 1)\n"},
        {{"check"},
         "{\"a\":1}\n{\"b\" 2}\n",
         1,
         "",
         "<stdin>:2:6: expected ':' after member name (byte 13)\n"},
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
    // The name is registered but never written, so this file does not exist when the program looks
    // for it.
    const std::string missing = scratch.path("missing.json");

    // The bad file stands between two good ones, which shows that an error in one file does not
    // keep the later ones from being read. The same file named twice is reported twice.
    Result result = tarnel({"check", "-v", good, bad, good});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, good + ": 1 value, 2 bytes\n" + good + ": 1 value, 2 bytes\n");
    EXPECT_EQ(result.err, bad + ":1:4: unexpected byte ']' in value (byte 3)\n");

    result = tarnel({"check", bad, missing, good});
    EXPECT_EQ(result.status, 2) << "an unreadable file outweighs an invalid one";
    EXPECT_NE(result.err.find(bad + ":1:4:"), std::string::npos);
    EXPECT_NE(result.err.find("tarnel: cannot read " + missing + ": No such file or directory"),
              std::string::npos)
        << result.err;

    result = tarnel({"check", TARNEL_TEST_DATA});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;

    // Without the -- the last argument would be the option -v, and the program would read standard
    // input. The test needs a working directory that has no file of that name.
    result = tarnel({"check", "--", "-v"});
    EXPECT_EQ(result.status, 2) << "after -- a name is a file";
}

// Each line holds the JSON Pointer as a quoted string, the depth, the kind and, for keys and
// scalars with text, the text. In a pointer ~ is written ~0 and / is written ~1, so the key a/b~c
// becomes /a~1b~0c. An empty key adds a bare slash: the root is the empty string, its empty member
// / and the empty member of that //. The number after the pointer equals the count of its steps.
TEST(CliTokens, OneUnambiguousLinePerToken) {
    const std::string input =
        "{\"a/b~c\":[1.0,\"x\\ny\\u0000\"],\"\":{\"\":[true,false,null]}}\n[[]]";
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
    // The count is raised after each token but not for the closing JSON_TOK_DONE. The loop ends at
    // the first one, which is enough for a document that is a single value. Counting line feeds in
    // the output then shows whether any string let a raw one through.
    for (json_token kind; (kind = json_next(&parser)) != JSON_TOK_DONE; ++tokens) {
        ASSERT_NE(kind, JSON_TOK_ERROR);
        std::size_t length = 0;
        const char *text = json_get_string(&parser, &length);
        if (kind == JSON_TOK_STRING) {
            line_feeds_in_strings +=
                static_cast<std::size_t>(std::count(text, text + length, '\n'));
        }
    }
    json_close(&parser);
    ASSERT_GT(line_feeds_in_strings, 0u) << "the document should test escaping";
    const Result result = tarnel({"tokens", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')),
              tokens);
}

// Tokens before the bad byte are printed in full, each with its line feed, and the error follows
// on standard error. The x is byte 3, so column 4.
TEST(CliTokens, ErrorAfterTheTokensBeforeIt) {
    const Result result = tarnel({"tokens"}, "[1,x]");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\"\" 0 array\n\"/0\" 1 number 1\n");
    EXPECT_EQ(result.err, "<stdin>:1:4: unexpected byte 'x' in value (byte 3)\n");
}

TEST(CliUsage, HelpVersionAndMistakes) {
    // Help asked for is a success: it goes to standard output with status 0 and leaves standard
    // error empty. A command may stand before the option.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"check", "--help"}, {"tokens", "--help"}, {"format", "-h"}}) {
        const Result result = tarnel(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("Usage: tarnel", 0), 0u) << result.out;
        EXPECT_EQ(result.err, "");
    }
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--version"}, {"check", "--version"}, {"format", "--version"}}) {
        const Result result = tarnel(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("tarnel ", 0), 0u);
        EXPECT_NE(result.out.find_first_of("0123456789"), std::string::npos);
    }
    Scratch scratch;
    // A real, valid file, so that naming it twice fails because of the number of files and not
    // because one is missing.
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
             {"format", "--indent=-1"},
             // Options that cannot go together, or not with this command.
             {"format", "--compact", "--indent", "4"},
             {"format", "--indent=2", "--tab"},
             {"format", "--tab", "--compact"},
             {"format", "--innermost"},
             {"format", "--lines"},
             {"tokens", "--tab"},
             {"tokens", "--compact"},
             {"check", "--ascii"},
             {"check", "--single", "--lines"},
             {"check", "--single", "--keep-going"},
             {"check", "--jobs", "2"},
             {"check", "--lines", "--jobs", "0"},
             {"check", "--lines", "--jobs=x"},
             {"check", "--lines", "--jobs"}}) {
        // The input is valid JSON, so status 2 can come from the arguments alone. A mistake must
        // be found before any output is written, and the reason must go to standard error.
        const Result result = tarnel(args, "[]");
        EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
    }
}

// Runs the program with its standard input a pipe that carries the bytes.
Result piped(const std::vector<std::string> &args, const std::string &input) {
    // The bytes travel through a file and cat, not through the command text, which could not hold
    // a zero byte. The arguments are put in single quotes, so none may contain one. The file is
    // removed after shell has returned, when the pipeline is over.
    Scratch scratch;
    std::string command = "cat '" + scratch.file("input", input) + "' | '" + program + "'";
    for (const std::string &arg : args) {
        command += " '" + arg + "'";
    }
    return shell(command);
}

// The program's output to a pipe, read as it comes: a writer sends one
// record, then waits for it to come out before it sends the next, so output
// held back until the end (or a full block) fails the test by its timeout.
TEST(CliPipes, EachRecordComesOutBeforeTheNextArrives) {
    struct Case {
        std::vector<std::string> args;
        std::string first_out;
        std::string second_out;
    };
    const std::vector<Case> cases = {
        {{"format", "--compact"}, "{\"a\":1}\n", "[2]\n"},
        {{"tokens"},
         "\"\" 0 object\n\"/a\" 1 key \"a\"\n\"/a\" 1 number 1\n\"\" 0 object_end\n",
         "\"\" 0 array\n\"/0\" 1 number 2\n\"\" 0 array_end\n"},
    };
    for (const Case &c : cases) {
        // Two pipes, one for each direction. In each pair, index 0 is the end to read from and
        // index 1 the end to write to.
        int to_program[2];
        int from_program[2];
        ASSERT_EQ(pipe(to_program), 0);
        ASSERT_EQ(pipe(from_program), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_program[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_program[1], 1);
        // The child must not keep the writing end of its own standard input. If it did, it would
        // never see the end of its input, even after the parent closed its end.
        posix_spawn_file_actions_addclose(&actions, to_program[1]);
        posix_spawn_file_actions_addclose(&actions, from_program[0]);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char *> raw;
        for (std::string &arg : argv) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the two ends that now belong to the child. With from_program[1]
        // still open here, read would not report the end of the output once the child has exited.
        close(to_program[0]);
        close(from_program[1]);
        // Reads until `want` bytes came or 20 s passed.
        const auto read_some = [&](std::size_t want) {
            std::string got;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
                // Waiting in steps of 100 ms lets the loop look at its deadline even if nothing
                // comes. A timeout and a failed or interrupted poll are treated alike: try again
                // until the deadline.
                pollfd poller{from_program[0], POLLIN, 0};
                if (poll(&poller, 1, 100) <= 0) {
                    continue;
                }
                char block[4096];
                const ssize_t n = read(from_program[0], block, sizeof block);
                // Zero means that the child has closed its output, so no more can come. What was
                // read so far is returned and the comparison shows what is missing.
                if (n <= 0) {
                    break;
                }
                got.append(block, static_cast<std::size_t>(n));
            }
            return got;
        };
        // Eight bytes are the record and its line feed, without the zero byte that ends the
        // literal. The input stays open, so the program cannot be waiting for its end when it
        // writes the answer.
        ASSERT_EQ(write(to_program[1], "{\"a\":1}\n", 8), 8);
        EXPECT_EQ(read_some(c.first_out.size()), c.first_out)
            << c.args[0] << ": the first record held back";
        ASSERT_EQ(write(to_program[1], "[2]\n", 4), 4);
        // This gives the program the end of its input; without it the program would wait for more
        // and waitpid below would not return.
        close(to_program[1]);
        // One byte more than expected is asked for, so reading goes on until the program closes
        // its output. Anything it writes beyond the second record then shows up in the comparison.
        EXPECT_EQ(read_some(c.second_out.size() + 1), c.second_out) << c.args[0];
        close(from_program[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.args[0];
    }
}

// A pipe is read ahead: the program still ends at an error while the
// writer keeps the pipe open and sends nothing more.
TEST(CliPipes, EndsAtAnErrorWhileTheWriterWaits) {
    for (const char *command : {"check", "format", "tokens"}) {
        int to_program[2];
        ASSERT_EQ(pipe(to_program), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_program[0], 0);
        posix_spawn_file_actions_addclose(&actions, to_program[1]);
        // Both outputs are thrown away, since the test looks at nothing but whether and how the
        // program ends.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string name = program;
        std::string arg = command;
        // posix_spawn wants pointers to writable characters, so the two names are held in strings
        // of this loop and passed through data().
        char *raw[] = {name.data(), arg.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(to_program[0]);
        // The bad record in a later read than the first (the program then
        // reads ahead for the next one).
        ASSERT_EQ(write(to_program[1], "[1]\n", 4), 4);
        // Gives the program time to take the first record by itself. Sent back to back, both could
        // arrive in a single read and the case would not be tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(write(to_program[1], "[2,]\n", 5), 5);
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. A
        // plain waitpid would hang the whole test if the program kept reading.
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child still running at the deadline is killed and then waited for, so no process is
        // left behind. ended keeps its 0, which makes the check below fail.
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The pipe is closed after the wait and not before it. Closed earlier, it would hand the
        // program the end of its input, and the test would pass for the wrong reason.
        close(to_program[1]);
        EXPECT_EQ(ended, pid) << command << ": still reading after the error";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
    }
}

// Errors name the same byte whether the input is mapped or read from a
// pipe: the bad byte the library took, the one it stopped at, or the end.
TEST(CliCheck, ColumnsNameTheBadByte) {
    struct Case {
        std::string input;
        std::string err;
    };
    // Each expected text is the same for both ways of reading. In the case that ends in tru, the
    // last line starts at byte 8 and the text ends at byte 13, so the column is 13 - 8 + 1 = 6. In
    // the last case the two bytes of the first character take columns 3 and 4.
    const std::vector<Case> cases = {
        {"[1 2]", ":1:4: unexpected byte '2' (byte 3)\n"},           // taken
        {"[1e]", ":1:4: unexpected byte ']' in number (byte 3)\n"},  // looked at
        {"[1ex]", ":1:4: unexpected byte 'x' in number (byte 3)\n"}, // looked at
        {"[-e]", ":1:3: unexpected byte 'e' in number (byte 2)\n"},  // taken after the minus
        {"[-E]", ":1:3: unexpected byte 'E' in number (byte 2)\n"},
        {"[1.x]", ":1:4: expected digit instead of byte 'x' (byte 3)\n"},
        {"[1e+]", ":1:5: expected digit instead of byte ']' (byte 4)\n"},
        {"\n\n  [1,\n  tru", ":4:6: expected 'e' instead of end of text (byte 13)\n"}, // the end
        {"{\"a\"\n:1\n,\"b\"}", ":3:5: expected ':' after member name (byte 12)\n"},
        {"[\"a\nb\"]",
         ":1:4: unescaped control character in string (byte 3)\n"}, // the line feed ends line 1
        {"\"ab", ":1:4: unterminated string literal (byte 3)\n"},
        {"\t\"\xc3\xa9\xc3\"", ":1:6: invalid UTF-8 text (byte 5)\n"}, // columns count bytes
    };
    for (const Case &c : cases) {
        for (const bool pipe : {false, true}) {
            const Result result = pipe ? piped({"check"}, c.input) : tarnel({"check"}, c.input);
            EXPECT_EQ(result.status, 1) << c.input;
            EXPECT_EQ(result.err, "<stdin>" + c.err) << c.input << (pipe ? " (pipe)" : " (file)");
        }
    }
}

// A pipe is read in blocks: positions and lines stay right across them.
TEST(CliCheck, PositionsAcrossPipeBlocks) {
    // One line of 1 + 2 * 1200000 = 2400001 bytes: an open array whose last comma still waits for
    // a value. Whatever follows it stands at offset 2400001 of its line, column 2400002.
    std::string long_line = "[";
    for (int i = 0; i < 1200000; ++i) {
        long_line += "1,";
    }
    std::string many_lines;
    for (int i = 0; i < 300000; ++i) {
        many_lines += "{\"n\":" + std::to_string(i) + "}\n";
    }
    const std::string column = std::to_string(long_line.size() + 1);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {long_line + "x]", ":1:" + column + ": unexpected byte 'x' in value (byte " +
                               std::to_string(long_line.size()) + ")\n"},
        {many_lines + "  [1,\n  2 x]",
         ":300002:5: unexpected byte 'x' (byte " + std::to_string(many_lines.size() + 10) + ")\n"},
        {many_lines + long_line + "]",
         ":300001:" + column + ": unexpected byte ']' in value (byte " +
             std::to_string(many_lines.size() + long_line.size()) + ")\n"},
    };
    for (const auto &c : cases) {
        // The second case spreads one array over two lines. --lines would stop at its line feed
        // with another message, so that case runs with plain check alone.
        const bool one_line = c.first.find("[1,\n") == std::string::npos; // then --lines agrees
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"check"}, {"check", "--lines"}}) {
            if (args.size() > 1 && !one_line) {
                continue;
            }
            const Result from_file = tarnel(args, c.first);
            const Result from_pipe = piped(args, c.first);
            EXPECT_EQ(from_file.status, 1);
            EXPECT_EQ(from_pipe.status, 1);
            EXPECT_EQ(from_file.err, "<stdin>" + c.second) << args.back();
            EXPECT_EQ(from_pipe.err, "<stdin>" + c.second) << args.back();
        }
    }
    // A value over two lines, its first line longer than a pipe's block.
    const std::string cut = many_lines + long_line + "\n1]\n";
    const std::string cut_at = ":300001:" + column + ": line feed inside a value (byte " +
                               std::to_string(many_lines.size() + long_line.size()) + ")\n";
    EXPECT_EQ(tarnel({"check", "--lines"}, cut).err, "<stdin>" + cut_at);
    const Result from_pipe = piped({"check", "--lines"}, cut);
    EXPECT_EQ(from_pipe.status, 1);
    // For the pipe the test asks that the fault is named and leaves its position open; the exact
    // place is checked for the file alone.
    EXPECT_NE(from_pipe.err.find(": line feed inside a value (byte "), std::string::npos)
        << from_pipe.err;
}

// After a value cut by a line feed, a file is read again from the next
// line; a pipe, whose bytes are gone, goes on after the line it stopped in.
TEST(CliCheck, LinesAfterAValueCutByALineFeed) {
    const std::vector<std::string> args = {"check", "--lines", "--keep-going", "-v"};
    // The line feed that cuts the first value is byte 5, and [1] and [2] stand on lines of their
    // own after it, 14 bytes in all.
    const std::string input = "{\"a\":\n[1]\n[2]\n";
    const Result file = tarnel(args, input);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.out, "<stdin>: 2 values, 1 invalid, 14 bytes\n");
    EXPECT_EQ(file.err, "<stdin>:1:6: line feed inside a value (byte 5)\n");
    const Result pipe = piped(args, input);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.out, "<stdin>: 1 value, 1 invalid, 14 bytes\n");
    EXPECT_EQ(pipe.err, file.err);
}

// A bad UTF-8 sequence takes the bytes it needs, whatever they are: where a
// line feed is among them, the record ends there and names its fault at the
// line feed, and a file is read again from the next line.
TEST(CliCheck, LinesAfterABadSequenceThatTookALineFeed) {
    // The literal below is broken after \xf4 on purpose: joined, the following e would be read as
    // one more hex digit of the escape.
    const std::vector<std::string> args = {"check", "--lines", "--keep-going", "-v"};
    // 0xF4 takes three more bytes: e, the line feed and {.
    const std::string input = "\"ru\xf4"
                              "e\n{}\n[1,]\n";
    const std::string faults = "<stdin>:1:6: invalid UTF-8 text (byte 5)\n"
                               "<stdin>:3:4: unexpected byte ']' in value (byte 12)\n";
    const Result file = tarnel(args, input);
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.out, "<stdin>: 1 value, 2 invalid, 14 bytes\n");
    EXPECT_EQ(file.err, faults);
    const Result pipe = piped(args, input);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.out, "<stdin>: 0 values, 2 invalid, 14 bytes\n");
    EXPECT_EQ(pipe.err, faults);
    // The line feed as the sequence's last byte was named there already.
    EXPECT_EQ(tarnel(args, "\"ru\xf4\n{}\n").err, "<stdin>:1:5: invalid UTF-8 text (byte 4)\n");
}

TEST(CliCheck, KeepGoingReportsEveryBadRecord) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;
    };
    // Records start at bytes 0, 8, 13, 15, 23, 26 and 29. The string broken over two lines counts
    // as two bad records, since reading starts afresh after its line feed, so four are invalid.
    // The object, the 2 and [4] remain as the 3 values.
    const std::string stream = "{\"a\":1}\n[1,]\n2\n{\"b\" 3}\n\"x\ny\"\n[4]\n";
    // With --keep-going the -v report names the invalid ones even when there are 0. Without it the
    // first error ends the run and no count is printed. With --lines a record gives at most one
    // error: [2] [3] is one invalid line, not a value and an error. Spaces, tabs and a carriage
    // return around a value are accepted. The input with zero bytes is built with its length of 9,
    // because a plain literal would end at the first of them.
    const std::vector<Case> cases = {
        {{"check", "--keep-going", "-v"},
         stream,
         "<stdin>: 3 values, 4 invalid, 33 bytes\n",
         "<stdin>:2:4: unexpected byte ']' in value (byte 11)\n"
         "<stdin>:4:6: expected ':' after member name (byte 20)\n"
         "<stdin>:5:3: unescaped control character in string (byte 25)\n"
         "<stdin>:6:1: unexpected byte 'y' in value (byte 26)\n"},
        // After "x<LF> the next line is read from its start: y" is bad too.
        {{"check", "--keep-going"},
         "\"x\ny\"\n[5]\n",
         "",
         "<stdin>:1:3: unescaped control character in string (byte 2)\n"
         "<stdin>:2:1: unexpected byte 'y' in value (byte 3)\n"},
        {{"check", "--keep-going", "-v"},
         "[1]\n[2]\n",
         "<stdin>: 2 values, 0 invalid, 8 bytes\n",
         ""},
        {{"check", "-v"}, stream, "", "<stdin>:2:4: unexpected byte ']' in value (byte 11)\n"},
        // Strict lines: blank lines, second values, values over two lines.
        {{"check", "--lines", "--keep-going", "-v"},
         "[1]\n\n[2] [3]\n  \n[4]\r\n \t[5] \n{\"a\":\n",
         "<stdin>: 3 values, 4 invalid, 34 bytes\n",
         "<stdin>:2:1: blank line (byte 4)\n"
         "<stdin>:3:5: expected line feed instead of byte '[' (byte 9)\n"
         "<stdin>:4:1: blank line (byte 13)\n"
         "<stdin>:7:6: line feed inside a value (byte 33)\n"},
        {{"check", "--lines"}, "[1]\n[2]\n", "", ""},
        {{"check", "--lines"}, "[1]\n[2]", "", ""},
        {{"check", "--lines"}, "[1]\n\n", "", "<stdin>:2:1: blank line (byte 4)\n"},
        {{"check", "--lines"}, "[1,\n2]\n", "", "<stdin>:1:4: line feed inside a value (byte 3)\n"},
        {{"check", "--lines"}, "[1\n,2]\n", "", "<stdin>:1:3: line feed inside a value (byte 2)\n"},
        // A NUL byte is named as the library names it, by the program's own message too.
        {{"check", "--lines", "--keep-going"},
         std::string("[1]\0\n[\0]\n", 9),
         "",
         "<stdin>:1:4: expected line feed instead of byte '\\0' (byte 3)\n"
         "<stdin>:2:2: unexpected byte '\\0' in value (byte 6)\n"},
    };
    for (const Case &c : cases) {
        for (const bool pipe : {false, true}) {
            const Result result = pipe ? piped(c.args, c.input) : tarnel(c.args, c.input);
            // A case has status 1 exactly when it expects error text, so the table needs no column
            // for it.
            EXPECT_EQ(result.status, c.err.empty() ? 0 : 1) << c.input;
            EXPECT_EQ(result.out, c.out) << c.input << (pipe ? " (pipe)" : " (file)");
            EXPECT_EQ(result.err, c.err) << c.input << (pipe ? " (pipe)" : " (file)");
        }
    }
}

// --jobs reads a file in parts split at line feeds: whatever the number of
// parts, the same errors in file order, with their true lines.
TEST(CliCheck, JobsReportInFileOrderWithTrueLines) {
    Scratch scratch;
    std::string bytes;
    std::string expected_all;
    std::string expected_first;
    const std::size_t lines = 400000; // about 12 MB: several parts of at least 1 MiB
    for (std::size_t line = 1; line <= lines; ++line) {
        const std::size_t offset = bytes.size();
        // Stays empty for a good record. The expected messages are built along with the bytes,
        // from the line number and the offset where the record starts.
        std::string error;
        // The three kinds of bad line fall on multiples of 49999, 70001 and 90001. Up to 400000
        // that makes 8 + 5 + 4 = 17, spread over the whole file so that different parts hold them.
        if (line % 49999 == 0) {
            bytes += "[1,\n";
            error = ":" + std::to_string(line) + ":4: line feed inside a value (byte " +
                    std::to_string(offset + 3) + ")";
        } else if (line % 70001 == 0) {
            bytes += "\n";
            error =
                ":" + std::to_string(line) + ":1: blank line (byte " + std::to_string(offset) + ")";
        } else if (line % 90001 == 0) {
            bytes += "{\"id\":" + std::to_string(line) + ",}\n";
            const std::size_t at = bytes.size() - 2;
            error = ":" + std::to_string(line) + ":" + std::to_string(at - offset + 1) +
                    ": unexpected byte '}' in value (byte " + std::to_string(at) + ")";
        } else {
            bytes += "{\"id\":" + std::to_string(line) + ",\"tags\":[\"a\",\"b\"]}\n";
        }
        if (!error.empty()) {
            expected_all += "FILE" + error + "\n";
            if (expected_first.empty()) {
                // Taken after the first bad line and then left alone. Without --keep-going the
                // program must report this one error, even if a later part of the file meets its
                // own error sooner.
                expected_first = expected_all;
            }
        }
    }
    const std::string file = scratch.file("log.ndjson", bytes);
    // The expected text is written with the word FILE in place of the path, and this puts the real
    // path in at every place.
    const auto named = [&](std::string text) {
        for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) {
            text.replace(at, 4, file);
        }
        return text;
    };
    std::size_t bad = 0;
    // Each expected error ends in a line feed, so the count of line feeds is the number of bad
    // records. The good ones are then lines - bad.
    for (std::size_t at = 0; (at = expected_all.find('\n', at)) != std::string::npos; ++at) {
        ++bad;
    }
    ASSERT_GT(bad, 10u);
    for (const char *jobs : {"1", "2", "3", "8", "16"}) {
        Result result = tarnel({"check", "--lines", "--keep-going", "-v", "--jobs", jobs, file});
        EXPECT_EQ(result.status, 1) << jobs;
        EXPECT_EQ(result.err, named(expected_all)) << "--jobs " << jobs;
        EXPECT_EQ(result.out, file + ": " + std::to_string(lines - bad) + " values, " +
                                  std::to_string(bad) + " invalid, " +
                                  std::to_string(bytes.size()) + " bytes\n")
            << jobs;
        result = tarnel({"check", "--lines", "--jobs=" + std::string(jobs), file});
        EXPECT_EQ(result.status, 1) << jobs;
        EXPECT_EQ(result.err, named(expected_first)) << "--jobs " << jobs;
    }
    std::string good;
    // 3 MiB of valid records, enough to be shared among jobs, to show that parts without an error
    // add up to status 0 and silence.
    while (good.size() < (std::size_t(3) << 20)) {
        good += "{\"id\":1,\"tags\":[\"a\",\"b\"]}\n";
    }
    const Result valid =
        tarnel({"check", "--lines", "--jobs", "3", scratch.file("good.ndjson", good)});
    EXPECT_EQ(valid.status, 0) << valid.err;
    EXPECT_EQ(valid.err, "");
}

TEST(CliCheck, ByteOrderMarkIsSkipped) {
    const std::string bom = "\xef\xbb\xbf";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    // The mark is skipped as text but its three bytes still count in offsets, columns and totals:
    // the bad bracket of [1,] moves from byte 3 to byte 6 and from column 4 to column 7. A mark
    // with nothing after it is an empty text, which is 0 values for plain check and an error with
    // --single.
    const std::vector<Case> cases = {
        {{"check", "-v"}, bom + "{\"a\":1}\n", 0, "<stdin>: 1 value, 11 bytes\n", ""},
        {{"check", "--single", "-v"}, bom, 1, "", "<stdin>:1:4: unexpected end of text (byte 3)\n"},
        {{"check", "-v"}, bom, 0, "<stdin>: 0 values, 3 bytes\n", ""},
        {{"check", "--lines", "-v"}, bom + "[1]\n[2]\n", 0, "<stdin>: 2 values, 11 bytes\n", ""},
        {{"check"}, bom + "[1,]", 1, "", "<stdin>:1:7: unexpected byte ']' in value (byte 6)\n"},
        // Only at the start, and only whole.
        {{"check"}, "[1]" + bom, 1, "", "<stdin>:1:4: unexpected byte '\\xef' in value (byte 3)\n"},
        {{"check"},
         "\xef\xbb[]",
         1,
         "",
         "<stdin>:1:1: unexpected byte '\\xef' in value (byte 0)\n"},
        {{"format", "--compact"}, bom + "[1, 2]", 0, "[1,2]\n", ""},
        {{"tokens"}, bom + "7", 0, "\"\" 0 number 7\n", ""},
    };
    for (const Case &c : cases) {
        for (const bool pipe : {false, true}) {
            const Result result = pipe ? piped(c.args, c.input) : tarnel(c.args, c.input);
            EXPECT_EQ(result.status, c.status) << c.input;
            EXPECT_EQ(result.out, c.out) << c.input << (pipe ? " (pipe)" : " (file)");
            EXPECT_EQ(result.err, c.err) << c.input << (pipe ? " (pipe)" : " (file)");
        }
    }
}

TEST(CliCheck, FilesThatReportSizeZeroAreRead) {
    const std::string file = "/proc/self/status";        // size 0, and text that is no JSON
    const std::string cpus = "/proc/sys/kernel/pid_max"; // size 0, one number
    struct stat info;
    // The test needs a file that reports size 0 yet has content, as files under /proc do. A
    // program that trusted the size would take it for empty and report 0 values.
    if (stat(cpus.c_str(), &info) != 0 || info.st_size != 0) {
        GTEST_SKIP() << "no /proc";
    }
    const std::string content = read_file(cpus);
    ASSERT_FALSE(content.empty());
    Result result = tarnel({"check", "-v", cpus});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, cpus + ": 1 value, " + std::to_string(content.size()) + " bytes\n");
    result = tarnel({"format", cpus});
    // The content is one number and a line feed, and format keeps a number's text, so the output
    // equals the file.
    EXPECT_EQ(result.out, content);
    // The text starts with a letter that begins no JSON value, so the error is at the very first
    // byte. An error at all proves that the content was read.
    result = tarnel({"check", file});
    EXPECT_EQ(result.status, 1) << "the content is read, and it is not JSON";
    EXPECT_NE(result.err.find(file + ":1:1: "), std::string::npos) << result.err;
}

// A failed write ends the program at once with the reason and status 2,
// whatever is left to read: here input that never ends.
TEST(CliOutput, WriteErrorsStopTheProgram) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    Scratch scratch;
    const std::string file = scratch.file("a.json", "[1]\n");
    const std::string message = "tarnel: cannot write the output: No space left on device\n";
    for (const std::string &args :
         std::vector<std::string>{"format", "format --compact", "tokens", "check -v '" + file + "'",
                                  "--help", "--version", "check --help", "format --version"}) {
        // yes never stops writing, so the program can end only by giving up at the failed write.
        // If it did not, timeout would end it after 120 seconds with status 124, and the check for
        // 2 would fail instead of hanging.
        const Result result = shell("yes '[1, {\"a\": \"b\"}]' | timeout 120 '" + program + "' " +
                                    args + " > /dev/full");
        EXPECT_EQ(result.status, 2) << args << '\n' << result.err;
        EXPECT_EQ(result.err, message) << args;
    }
}

// A mapped file cut short while it is read (log rotation does this) ends in
// an error, not in SIGBUS. The cut falls once the program has the file
// mapped (where /proc shows it; a loaded machine may take longer than any
// fixed delay to start the program) and while it reads it; a run that ended
// first is tried again with an earlier cut.
TEST(CliInput, FileTruncatedWhileMappedIsAnError) {
    Scratch scratch;
    std::string bytes;
    // 96 MiB, so that reading takes long enough for the cut to fall in the middle of it.
    while (bytes.size() < (std::size_t(96) << 20)) {
        bytes +=
            "{\"id\":12345,\"name\":\"some user\",\"tags\":[\"a\",\"b\",\"c\"],\"score\":0.125}\n";
    }
    const std::string original = scratch.file("original.ndjson", bytes);
    const std::string file = scratch.path("cut.ndjson");
    const std::string out = scratch.path("out");
    for (const char *args : {"check", "check --lines --jobs 4", "format --compact"}) {
        Result result;
        // The delays halve with whole numbers: 40, 20, 10, 5, 2 and 1 ms.
        for (int delay_ms = 40, tries = 0; tries < 6; delay_ms /= 2, ++tries) {
            // Each try copies the original anew, since the last one cut the file. The program runs
            // in the background while the shell watches its memory map for the file's name; kill
            // -0 ends that loop if the program is already gone. Then comes the delay, then the cut
            // to 4096 bytes, and wait hands the program's own status back as the shell's.
            result =
                shell("cp '" + original + "' '" + file + "' && { '" + program + "' " +
                      std::string(args) + " '" + file + "' > '" + out +
                      "' & pid=$!; if [ -r /proc/self/maps ]; then while kill -0 $pid "
                      "2>/dev/null && ! grep -qF '" +
                      file + "' /proc/$pid/maps 2>/dev/null; do sleep 0.001; done; fi; sleep " +
                      std::to_string(delay_ms / 1000.0) + "; truncate -s 4096 '" + file +
                      "'; wait $pid; }");
            // Status 0 means that the program had finished before the cut, which tests nothing, so
            // the next try cuts earlier. Any other status is kept and judged below, where a death
            // by signal would show as 128 plus its number.
            if (result.status != 0) {
                break;
            }
        }
        EXPECT_EQ(result.status, 2) << args << '\n' << result.err;
        EXPECT_EQ(result.err,
                  "tarnel: cannot read " + file + ": file truncated while it was read\n")
            << args;
    }
}

// Standard input that cannot be read (the writing end of a pipe, a device
// opened for writing) gives the reason and exit 2, never "0 values".
TEST(CliInput, ReadErrorOfStandardInput) {
    // The first makes standard input a copy of standard output, here the writing end of a pipe;
    // the second opens a device for writing. Reading from either fails with EBADF.
    for (const char *redirect : {"0>&1", "0>/dev/null"}) {
        for (const char *args :
             {"check -v", "check --lines -v", "check --keep-going -v", "format", "tokens"}) {
            // $(...) makes standard output a pipe and keeps the program's status.
            const Result result =
                shell("out=$('" + program + "' " + std::string(args) + " " + redirect +
                      "); status=$?; printf %s \"$out\"; exit $status");
            EXPECT_EQ(result.status, 2) << args << ' ' << redirect;
            EXPECT_EQ(result.out, "") << args << ' ' << redirect;
            // The reason is taken from strerror, so the test follows the system's wording.
            EXPECT_EQ(result.err,
                      "tarnel: cannot read <stdin>: " + std::string(std::strerror(EBADF)) + "\n")
                << args << ' ' << redirect;
        }
    }
}

// A pipe is read in windows that the library reads in place: wherever a
// window ends, the program says of a pipe what it says of the same bytes in
// a file.
// A value that the block read ahead cuts: the writer sends the bytes up to
// the cut, waits for the program to take them as one block, and sends the
// rest. The values before the cut are passed where the block holds them;
// the one cut is read as in a file, whole, which the count of values shows.
TEST(CliPipes, AValueCutByABlockReadsAsInAFile) {
    // Four whole values that end in a line feed, so the cut always falls in the fifth record or
    // right after its first value.
    const std::string before = "[0]\n{\"a\":1}\n\"s\"\n7\n";
    // Each pair is what comes before the cut and what comes after it. With 12 and 34 the program
    // must see the one number 1234: 4 values before it, this one and the closing [2] make 6, while
    // a split number would make 7. Some pairs are invalid when joined, and then the errors must
    // agree instead.
    const std::pair<const char *, const char *> cuts[] = {
        {"12", "34\n"},  {"12", "e5\n"},     {"tr", "ue\n"}, {"\"ab", "c\"\n"},
        {"[1,", "2]\n"}, {"[1", " 2]\n"},    {"1", ".5\n"},  {"-", "1\n"},
        {"0", "1\n"},    {"{\"a\":", "}\n"}, {"7 ", " 8\n"}, {"\xC3", "\xA9\n"},
    };
    for (const auto &cut : cuts) {
        Scratch scratch;
        const std::string first = scratch.file("first", before + cut.first);
        const std::string rest = scratch.file("rest", std::string(cut.second) + "[2]\n");
        const Result from_file =
            tarnel({"check", "--keep-going", "-v"}, before + cut.first + cut.second + "[2]\n");
        // The braces join both cat commands to one pipe. The pause keeps it open but empty, so the
        // program takes the first part as a block of its own before the rest arrives.
        const Result from_pipe = shell("{ cat '" + first + "'; sleep 0.3; cat '" + rest +
                                       "'; } | '" + program + "' check --keep-going -v");
        EXPECT_EQ(from_pipe.status, from_file.status) << cut.first << cut.second;
        EXPECT_EQ(from_pipe.out, from_file.out) << cut.first << cut.second;
        EXPECT_EQ(from_pipe.err, from_file.err) << cut.first << cut.second;
    }
}

TEST(CliPipes, ReadLikeTheSameBytesInAFile) {
    std::string every_file;  // the conformance files one after another
    std::string valid_files; // the valid ones and the benchmark documents
    for (const char prefix : {'y', 'n', 'i'}) {
        for (const std::string &file : conformance_files(prefix)) {
            // With --innermost the output stays linear in the nesting depth.
            const std::string bytes = read_file(file);
            const Result from_file = tarnel({"tokens", "--single", "--innermost"}, bytes);
            const Result from_pipe = piped({"tokens", "--single", "--innermost"}, bytes);
            EXPECT_EQ(from_pipe.status, from_file.status) << file;
            EXPECT_EQ(from_pipe.out, from_file.out) << file;
            EXPECT_EQ(from_pipe.err, from_file.err) << file;
            // The line feed keeps the end of one file from running into the start of the next, so
            // two numbers in a row stay two values.
            every_file += bytes + "\n";
            if (prefix == 'y') {
                valid_files += bytes + "\n";
            }
        }
    }
    for (const char *name : {"twitter.json", "citm_catalog.json"}) {
        valid_files += read_file(bench + "/" + name);
    }
    // NDJSON of some MB, a bad record now and then: errors fall anywhere
    // in the windows, some across their ends.
    std::string ndjson;
    for (int line = 1; line <= 120000; ++line) {
        const std::string id = std::to_string(line);
        // The first branch that fits wins where a line is a multiple of two of these numbers.
        // Three kinds are bad in every mode: a wrong closing bracket, a missing comma, and 0xC3
        // followed by a byte that cannot continue it. The blank line and the second value on a
        // line are faults with --lines alone, so the two modes give different reports for the same
        // bytes.
        if (line % 997 == 0) {
            ndjson += "{\"id\":" + id + ",]\n";
        } else if (line % 1499 == 0) {
            ndjson += "[1,2 " + id + "]\n";
        } else if (line % 2003 == 0) {
            ndjson += " \n";
        } else if (line % 3001 == 0) {
            ndjson += "{\"name\":\"\xc3(" + id + "\"}\n";
        } else if (line % 4001 == 0) {
            ndjson += "{\"a\":" + id + "} [2]\n";
        } else {
            ndjson += "{\"id\":" + id + ",\"name\":\"user " + id +
                      "\",\"tags\":[\"a\",\"b\"],\"score\":" + id + ".5}\n";
        }
    }
    struct Case {
        std::vector<std::string> args;
        // A reference, to avoid copying several megabytes for each case. The strings are declared
        // before the table and outlive it.
        const std::string &input;
        bool valid;
    };
    const std::vector<Case> cases = {
        {{"check", "--keep-going", "-v"}, every_file, false},
        {{"tokens"}, valid_files, true},
        {{"format", "--compact"}, valid_files, true},
        {{"check", "--keep-going", "-v"}, ndjson, false},
        {{"check", "--lines", "--keep-going", "-v"}, ndjson, false},
        {{"check", "-v"}, ndjson, false},
        {{"format", "--compact"}, ndjson, false},
    };
    for (const Case &c : cases) {
        const Result from_file = tarnel(c.args, c.input);
        const Result from_pipe = piped(c.args, c.input);
        // The file's status is checked against the table first, so that two runs failing in the
        // same wrong way do not pass as equal. The message is cut to 500 characters because these
        // runs can report a great many errors.
        EXPECT_EQ(from_file.status, c.valid ? 0 : 1) << c.args[0] << '\n'
                                                     << from_file.err.substr(0, 500);
        EXPECT_EQ(from_pipe.status, from_file.status) << c.args[0];
        EXPECT_EQ(from_pipe.out, from_file.out) << c.args[0];
        EXPECT_EQ(from_pipe.err, from_file.err) << c.args[0];
    }
}

TEST(CliFormat, SingleTabAndAscii) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"format", "--tab"}, "{\"a\":[1,{}]}", 0, "{\n\t\"a\": [\n\t\t1,\n\t\t{}\n\t]\n}\n", ""},
        {{"format", "--compact", "--ascii"},
         "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\u0001\x7f\"]",
         0,
         "[\"\\u00e9\\u20ac\\ud83d\\ude00\\u0001\x7f\"]\n",
         ""},
        {{"format", "--single"}, " [1] \n", 0, "[\n  1\n]\n", ""},
        // The output stops at the error, before the value's line feed.
        {{"format", "--single", "--compact"},
         "[1]\n[2]",
         1,
         "[1]",
         "<stdin>:2:1: expected end of text instead of byte '[' (byte 4)\n"},
        {{"format", "--single"}, "", 1, "", "<stdin>:1:1: unexpected end of text (byte 0)\n"},
        {{"tokens", "--single"},
         "1 2",
         1,
         "\"\" 0 number 1\n",
         "<stdin>:1:3: expected end of text instead of byte '2' (byte 2)\n"},
        {{"tokens", "--ascii"},
         "{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}",
         0,
         "\"\" 0 object\n\"/\\u00e9\" 1 key \"\\u00e9\"\n\"/\\u00e9\" 1 string "
         "\"\\ud83d\\ude00\"\n\"\" 0 object_end\n",
         ""},
    };
    for (const Case &c : cases) {
        const Result result = tarnel(c.args, c.input);
        EXPECT_EQ(result.status, c.status) << c.input;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_EQ(result.err, c.err) << c.input;
    }
}

// In place of the pointer, each line starts with its last step: a key as a quoted string, an array
// index as a bare number, and null for a top-level value, which has no step. The quotes keep a key
// "0" apart from index 0, and null keeps the root apart from an empty key. The depth is the same
// as with pointers.
TEST(CliTokens, InnermostStepInsteadOfThePointer) {
    const std::string input = "{\"a/b\":[1.0,{\"\":[true]}],\"c\":{}}\n[[]]";
    const Result result = tarnel({"tokens", "--innermost"}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "null 0 object\n"
                          "\"a/b\" 1 key \"a/b\"\n"
                          "\"a/b\" 1 array\n"
                          "0 2 number 1.0\n"
                          "1 2 object\n"
                          "\"\" 3 key \"\"\n"
                          "\"\" 3 array\n"
                          "0 4 true\n"
                          "\"\" 3 array_end\n"
                          "1 2 object_end\n"
                          "\"a/b\" 1 array_end\n"
                          "\"c\" 1 key \"c\"\n"
                          "\"c\" 1 object\n"
                          "\"c\" 1 object_end\n"
                          "null 0 object_end\n"
                          "null 0 array\n"
                          "0 1 array\n"
                          "0 1 array_end\n"
                          "null 0 array_end\n");
}

// The whole pointer makes the output grow with the square of the depth;
// the innermost step keeps it in proportion to the input.
TEST(CliTokens, InnermostOutputStaysLinearInTheDepth) {
    // Each round adds an object and an array, so the nesting is 4000 levels deep. The input is
    // 2000 * (6 + 2) = 16000 bytes.
    const std::size_t depth = 2000;
    std::string input;
    for (std::size_t i = 0; i < depth; ++i) {
        input += "{\"k\":[";
    }
    for (std::size_t i = 0; i < depth; ++i) {
        input += "]}";
    }
    const Result innermost = tarnel({"tokens", "--innermost"}, input);
    const Result pointers = tarnel({"tokens"}, input);
    ASSERT_EQ(innermost.status, 0);
    ASSERT_EQ(pointers.status, 0);
    // The bounds are 20 * 16000 = 320000 bytes at most for the innermost form and more than 2000 *
    // 16000 / 4 = 8000000 for pointers. The wide gap leaves room for changes in the line format
    // while still telling linear from square growth.
    EXPECT_LT(innermost.out.size(), 20 * input.size());
    EXPECT_GT(pointers.out.size(), depth * input.size() / 4)
        << "the pointers grow as depth squared";
}

// Every option that a --help text names is in the manual page.
TEST(CliUsage, ManualPageNamesEveryOption) {
    const std::string page = read_file(std::string(TARNEL_TEST_DATA) + "/../../tools/tarnel.1");
    // Also catches a page that could not be read, since read_file would have given an empty
    // string.
    ASSERT_NE(page.find(".TH TARNEL 1"), std::string::npos);
    std::vector<std::string> options;
    for (const char *command : {"--help", "check", "tokens", "format"}) {
        std::istringstream words(tarnel({command, "--help"}).out);
        for (std::string word; words >> word;) {
            // The option may start inside the word: [--single] gives start 1. A bare -- has
            // nothing after it and is passed over.
            const std::size_t start = word.find("--"); // also in "[--single"
            if (start != std::string::npos && start + 2 < word.size()) {
                word = word.substr(start);
                // Cuts the word at the first character that cannot be part of an option name, so
                // --indent=N becomes --indent and a closing bracket falls away. When there is
                // none, substr takes the whole word.
                options.push_back(
                    word.substr(0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", 2)));
            }
        }
    }
    std::sort(options.begin(), options.end());
    // unique drops equal neighbours and nothing else, so the sort above is needed. --help appears
    // in several texts and must count once.
    options.erase(std::unique(options.begin(), options.end()), options.end());
    // Fails when an option is added or dropped in the help texts, or when a text came out empty
    // and the loop below had nothing to look for.
    EXPECT_EQ(options.size(), 11u); // --help, --version and the commands' nine
    for (const std::string &option : options) {
        std::string escaped; // roff writes a hyphen as \-
        for (const char c : option) {
            // Each hyphen is escaped, inner ones too: --keep-going is looked for as
            // \-\-keep\-going.
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(page.find(escaped), std::string::npos) << option;
    }
}

// The examples are programs a user copies; they must do what they say.
TEST(CliExamples, CountValidateAndPrintMember) {
#ifndef TARNEL_EXAMPLE_VALIDATE
    GTEST_SKIP() << "built without the examples";
#else
    // Four top-level values, each there for a reason: a nested member called name that must not be
    // printed, a string with an escaped line feed, an object without the member, and a value that
    // is no object.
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
    // a comes from the first record. The second holds b and a decoded line feed, and the line's
    // own end follows, which makes the empty line. The nested name, the third object and the array
    // print nothing.
    EXPECT_EQ(result.out, "a\nb\n\n");

    result = run_with_stdin_file({TARNEL_EXAMPLE_VALIDATE}, input);
    EXPECT_EQ(result.status, 0) << result.err;

    // The first record is good and the second lacks a value, so the reported line must be 2. The
    // counting example has to fail on it as well, instead of printing a count of 1 with status 0.
    const std::string broken = scratch.file("broken.ndjson", "{\"id\":1}\n{\"id\":}\n");
    result = run_with_stdin_file({TARNEL_EXAMPLE_VALIDATE}, broken);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "line 2: unexpected byte '}' in value\n");
    result = run_with_stdin_file({TARNEL_EXAMPLE_COUNT_VALUES}, broken);
    EXPECT_EQ(result.status, 1);
#endif
}

TEST(CliExamples, PrintTokensIndentsByContainer) {
#ifndef TARNEL_EXAMPLE_PRINT_TOKENS
    GTEST_SKIP() << "built without the examples";
#else
    // Two spaces for each open container. A closing bracket stands at the same column as its
    // opening one, and a key is printed as a string, just like a string value.
    Scratch scratch;
    const Result result = run_with_stdin_file({TARNEL_EXAMPLE_PRINT_TOKENS},
                                              scratch.file("in.json", "{\"a\":[1,{}],\"b\":[[]]}"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "{\n"
                          "  string a\n"
                          "  [\n"
                          "    number 1\n"
                          "    {\n"
                          "    }\n"
                          "  ]\n"
                          "  string b\n"
                          "  [\n"
                          "    [\n"
                          "    ]\n"
                          "  ]\n"
                          "}\n");
#endif
}

} // namespace
