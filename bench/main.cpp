// Throughput of tarnel and its peers on the same inputs, in one process.
// Every parser does the equal work (every token visited, every string's
// decoded text hashed with its length, every number's double hashed) and
// must give the same checksum before anything is timed; a parser that
// rounds some numbers otherwise must give it with those numbers corrected,
// and shows how many there were. A last row times the checksum work alone.
// Rounds go round robin over inputs and parsers; each timed batch repeats the
// parse for at least the batch time. Ratios are taken within a round, so a
// noisy machine moves them less than the MB/s.
#include "bench.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <type_traits>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#ifndef TARNEL_BENCH_DATA
// Used when the build defines no directory itself. This path is relative, so it resolves against
// the directory the benchmark is started from; --data replaces it at run time.
#define TARNEL_BENCH_DATA "bench/data"
#endif

namespace bench {
namespace {

// Defaults for a run without arguments. parse_options overwrites fields in place as it meets each
// argument, so whatever is not named on the command line keeps the value given here.
struct Options {
    std::size_t rounds = 10;
    // A lower bound for one batch: time_batch checks it after a parse has finished, so a batch
    // overshoots by up to one parse.
    double batch_seconds = 0.1;
    // Counted in units of 10^6 bytes, like the MB/s in the tables: 100 asks generate_ndjson for
    // 100000000 bytes.
    std::size_t ndjson_megabytes = 100;
    bool throughput = true;
    bool nesting = true;
    std::size_t nesting_repetitions = 3;
    std::string data = TARNEL_BENCH_DATA;
};

constexpr double megabyte = 1e6;

// One column of the tables. The vector of inputs in run_throughput owns the bytes, and the parsers
// read them through the pointer in Text, so an Input must outlive every parse made from it.
struct Input {
    std::string name;
    Layout layout;
    std::string storage; // the bytes, then input_padding zero bytes
    // Length of the JSON alone. Speeds and printed sizes use this, not storage.size(), which also
    // counts the padding.
    std::size_t size;

    // Built afresh on each call because moving an Input, as push_back into the vector does, may
    // change where a short string keeps its bytes. A Text taken earlier must not be used after
    // such a move.
    Text text() const { return Text{storage.data(), size}; }
};

Input padded_input(std::string name, Layout layout, std::string bytes) {
    // The length has to be taken before the padding is appended, or the zero bytes would be parsed
    // as part of the JSON. The padding itself is needed because simdjson may read past the end of
    // the text: its DOM parser is told not to make a padded copy, and On-Demand is told that
    // input_padding extra bytes are there.
    const std::size_t size = bytes.size();
    bytes.append(input_padding, '\0');
    return Input{std::move(name), layout, std::move(bytes), size};
}

Input read_document(const std::string &directory, const std::string &name) {
    const std::string path = directory + "/" + name + ".json";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function. Binary mode above keeps the bytes, and so their count, as they are on disk.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return padded_input(name, Layout::document, std::move(bytes));
}

// Positions in the parser list; the tarnel sources come first, the floors
// last.
enum ParserIndex : std::size_t {
    tarnel_buffer = 0,
    tarnel_stream = 1,
    tarnel_callbacks = 2,
    tarnel_reader = 3,
    tarnel_batch = 4,
    tarnel_stream_threaded = 5,
    tarnel_reader_batch = 6,
    tarnel_stream_held = 7,
    tarnel_stream_locked_by_caller = 8,
    boost_json = 9,
    simdjson_ondemand = 10,
    simdjson_dom = 11,
    rapidjson = 12,
    yajl = 13,
    checksum_limit = 14,
    callback_calls_limit = 15,
};

// The order of these calls must match ParserIndex: make_tarnel_parsers has to supply positions 0
// to 8, and the calls below fill 9 to 15. Checksums, measurements and targets all refer to a
// parser by position, so a parser inserted without renumbering the enum would have ratios computed
// against the wrong row.
ParserList make_parsers() {
    ParserList parsers = make_tarnel_parsers();
    parsers.push_back(make_boost_json_parser());
    parsers.push_back(make_simdjson_ondemand_parser());
    parsers.push_back(make_simdjson_dom_parser());
    parsers.push_back(make_rapidjson_parser());
    parsers.push_back(make_yajl_parser());
    parsers.push_back(make_checksum_limit());
    parsers.push_back(make_callback_calls_limit());
    return parsers;
}

// Takes a copy because sorting would otherwise reorder the measurements, whose positions are round
// numbers. Needs at least one value. An even count gives the mean of the middle two: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[middle];
    }
    return (values[middle - 1] + values[middle]) / 2;
}

bool read_fully(int fd, void *data, std::size_t size) {
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        // A pipe may hand over fewer bytes than asked for, so the loop advances and asks for the
        // rest. Zero means that every write end is closed, which is how a child that died early
        // shows up here; it counts as failure just as an error does.
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The result of work done in a child process that starts a thread first.
// A process that has never had a second thread is what most readers of a
// stream are, and glibc leaves stdio's locks out in it (so does tarnel's
// FILE* source); work that starts threads is therefore done in a child, and
// the benchmark's own process never has one.
template <class Result, class Work>
Result in_child_process(Work work) {
    // The result crosses the pipe as raw bytes, so a type that owns memory, such as a string,
    // would arrive holding a pointer that means nothing in the parent.
    static_assert(std::is_trivially_copyable<Result>::value, "sent back through a pipe");
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Text still waiting in stdio buffers would be copied into the child by fork and could then be
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        close(fds[0]);
        // The thread has nothing to do and is joined at once: having started one is what puts the
        // child in the threaded state, and it must happen before the work so that the whole
        // measurement runs in that state.
        std::thread([] {}).join();
        Result result{};
        // Stays 0 if the work throws. The child then still sends a complete message, with an empty
        // result, and the parent rejects it by this byte.
        char done = 0;
        try {
            result = work();
            done = 1;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "tarnel_bench: %s\n", error.what());
        }
        const bool sent =
            write(fds[1], &done, 1) == 1 && write(fds[1], &result, sizeof result) == sizeof result;
        // Leaves without running exit handlers or static destructors, which belong to the parent,
        // and without flushing the stdio buffers copied from it.
        _exit(sent ? 0 : 1);
    }
    // The parent must give up its own write end before reading. While it held one, a child that
    // died without writing would leave read waiting forever instead of reporting the end of the
    // pipe.
    close(fds[1]);
    char done = 0;
    Result result{};
    const bool received =
        read_fully(fds[0], &done, 1) && read_fully(fds[0], &result, sizeof result);
    close(fds[0]);
    int status = 0;
    // Reaps the child, so that a run with many batches does not pile up finished processes.
    // Success is judged by the bytes received.
    waitpid(child, &status, 0);
    if (!received || done != 1) {
        throw std::runtime_error("the work of a child process failed");
    }
    return result;
}

// The work of parser on layout, in a child process where it starts threads.
template <class Result, class Work>
Result in_its_process(const Parser &parser, Layout layout, Work work) {
    // In the child, work acts on a copy of the parent's memory. Whatever it changes in the parser
    // or in captured variables is lost when the child exits; the returned Result is all that comes
    // back.
    return parser.starts_threads(layout) ? in_child_process<Result>(work) : work();
}

// MB/s of one batch: the parse repeated until the batch time has passed.
double time_batch(Parser &parser, const Input &input, double batch_seconds,
                  std::uint64_t expected) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::size_t parses = 0;
    double elapsed = 0;
    do {
        // Checked on every parse, inside the timed span, so the hashing and this comparison are
        // part of the speed shown. The expected value is the parser's own uncorrected checksum, so
        // one that rounds some numbers otherwise still passes as long as it does so the same way
        // each time.
        if (parser.parse(input.text(), input.layout) != expected) {
            parse_failed(parser.name(), "checksum changed between parses of " + input.name);
        }
        ++parses;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < batch_seconds);
    // The test comes after the parse, so there is at least one parse even when it takes longer
    // than the batch time. The time includes the overshoot: 50 parses of 2000000 bytes in 0.1 s
    // give 50 * 2000000 / 10^6 / 0.1 = 1000 MB/s.
    return static_cast<double>(parses) * static_cast<double>(input.size) / megabyte / elapsed;
}

double run_batch(Parser &parser, const Input &input, double batch_seconds, std::uint64_t expected) {
    // The clock starts inside time_batch, so for a parser that needs a child process the fork and
    // the starting of its first thread are not timed.
    return in_its_process<double>(
        parser, input.layout, [&] { return time_batch(parser, input, batch_seconds, expected); });
}

// What each parser gives per input: the checksum it must keep giving, and
// how many numbers it rounds otherwise.
struct Expected {
    std::uint64_t reference;              // tarnel's buffer source
    // Uncorrected checksums, in the order of the parser list; time_batch compares against these.
    std::vector<std::uint64_t> checksums; // per parser
    std::vector<std::size_t> misrounded;  // per parser
};

// Every parser's checksum per input; false (after saying which) when any,
// with its numbers corrected, differs from tarnel's buffer source.
bool checksums_agree(const ParserList &parsers, const std::vector<Input> &inputs,
                     std::vector<Expected> &expected) {
    bool agree = true;
    for (const Input &input : inputs) {
        Expected e;
        // Parsed directly, without in_its_process, so the parser at this position must not start
        // threads: the benchmark's own process would then no longer be single-threaded for the
        // rows timed in it.
        e.reference = parsers[tarnel_buffer]->parse(input.text(), input.layout);
        for (const auto &parser : parsers) {
            const Verified verified = in_its_process<Verified>(
                *parser, input.layout, [&] { return parser->verify(input.text(), input.layout); });
            // A parser that misrounds 3 numbers may have a different raw checksum provided the
            // corrected one matches. One that reports none must match with both, so a difference
            // cannot pass as rounding without being counted.
            if (verified.corrected != e.reference ||
                (verified.misrounded == 0 && verified.checksum != e.reference)) {
                std::fprintf(stderr,
                             "checksum mismatch on %s: %s gives %016" PRIx64
                             ", tarnel buffer %016" PRIx64 "\n",
                             input.name.c_str(), parser->name().c_str(), verified.corrected,
                             e.reference);
                // The loop carries on, so one run names every parser and input that disagrees.
                agree = false;
            }
            e.checksums.push_back(verified.checksum);
            e.misrounded.push_back(verified.misrounded);
        }
        expected.push_back(std::move(e));
    }
    return agree;
}

// mbps[input][parser][round]
using Measurements = std::vector<std::vector<std::vector<double>>>;

Measurements measure(const ParserList &parsers, const std::vector<Input> &inputs,
                     const std::vector<Expected> &expected, const Options &options) {
    Measurements mbps(inputs.size(), std::vector<std::vector<double>>(parsers.size()));
    // Round 0 is the warm-up and its speeds are dropped, hence the <= here: with 10 rounds the
    // loop runs 11 times and each list ends with 10 entries. Progress goes to stderr so that
    // stdout holds just the tables.
    for (std::size_t round = 0; round <= options.rounds; ++round) {
        const bool warm_up = round == 0;
        if (warm_up) {
            std::fprintf(stderr, "warm-up round\n");
        } else {
            std::fprintf(stderr, "round %zu of %zu\n", round, options.rounds);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // A different parser goes first in each round, so that none is
            // always the one timed right after the machine was busy elsewhere.
            for (std::size_t k = 0; k < parsers.size(); ++k) {
                // With 16 parsers, round 1 runs 1, 2, ... 15, 0 and round 2 starts at 2. Results
                // are stored under p, not k, so the rotation does not show in the tables.
                const std::size_t p = (k + round) % parsers.size();
                const double speed = run_batch(*parsers[p], inputs[i], options.batch_seconds,
                                               expected[i].checksums[p]);
                if (!warm_up) {
                    mbps[i][p].push_back(speed);
                }
            }
        }
    }
    return mbps;
}

// Median over rounds of numerator's MB/s divided by denominator's.
double median_ratio(const Measurements &mbps, std::size_t input, std::size_t numerator,
                    std::size_t denominator) {
    // Entry r of both lists comes from the same round, because measure appends one speed per
    // parser in each. With speeds 900, 450, 800 against 1000, 500, 1000 the ratios are 0.9, 0.9,
    // 0.8 and the result is 0.9, whereas dividing the two medians, 800 and 1000, would give 0.8.
    std::vector<double> ratios;
    const auto &top = mbps[input][numerator];
    const auto &bottom = mbps[input][denominator];
    for (std::size_t r = 0; r < top.size(); ++r) {
        ratios.push_back(top[r] / bottom[r]);
    }
    return median(ratios);
}

// Clang has to be tested first, since it defines __GNUC__ as well and would otherwise be reported
// as g++.
std::string compiler() {
#if defined(__clang__)
    return std::string("clang++ ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("g++ ") + __VERSION__;
#else
    return "unknown compiler";
#endif
}

void print_throughput(const ParserList &parsers, const std::vector<Input> &inputs,
                      const std::vector<Expected> &expected, const Measurements &mbps,
                      const Options &options) {
    std::printf("### Throughput: median MB/s (median of per-round ratios to tarnel buffer)\n\n");
    std::printf("| parser |");
    for (const Input &input : inputs) {
        std::printf(" %s |", input.name.c_str());
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    for (std::size_t p = 0; p < parsers.size(); ++p) {
        std::printf("| %s |", parsers[p]->name().c_str());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // The speed and the ratio are separate medians, so dividing two printed speeds need
            // not give the printed ratio. The tarnel buffer row is divided by itself and shows
            // 1.00.
            std::printf(" %.0f (%.2f)", median(mbps[i][p]),
                        median_ratio(mbps, i, p, tarnel_buffer));
            if (expected[i].misrounded[p] != 0) {
                std::printf(", %zu misrounded", expected[i].misrounded[p]);
            }
            std::printf(" |");
        }
        std::printf("\n");
    }
    std::printf("\n%zu rounds after a warm-up round, each batch at least %.0f ms; "
                "MB = 10^6 bytes. Built with %s, CMake Release.\n",
                options.rounds, options.batch_seconds * 1e3, compiler().c_str());
    std::printf(
        "FILE* is fmemopen over the bytes in memory; callbacks are get/peek over "
        "the same bytes; the block reader's read function copies them into its window. "
        "Debian's simdjson is built with threads, so its "
        "parse_many/iterate_many run stage 1 on a second thread; work that starts "
        "threads runs in a child process (fork) that has started one, so that every "
        "other row is timed in a process with one thread, as most readers of a stream "
        "are: there glibc leaves stdio's locks out, and so does tarnel's FILE* source. "
        "Each parser folds "
        "the doubles it hands out; \"misrounded\" counts those that differ from the "
        "correctly rounded value (strtod's), which the checksum check corrects. "
        "The checksum limit replays tarnel's tokens from a list into the same checksum; the "
        "callbacks' limit first makes as many get and peek calls as tarnel's callback "
        "source makes, in loops of their own in a shared library, as tarnel's calls come from "
        "one.\n\n");
}

// A goal for the ratio of two parsers' speeds. It affects the printed verdict alone: a missed
// target does not change the exit status.
struct Target {
    const char *label;
    std::size_t numerator;   // parser whose speed is divided...
    std::size_t denominator; // ...by this one's
    double goal;
    // Changes how the ratio is printed, not its scale: goal stays a fraction, so 80% is written
    // 0.80.
    bool percent;         // show as a percentage of the buffer source
    double sequence_goal; // the goal on the NDJSON stream, where it is another (else 0)
};

const Target targets[] = {
    {"tarnel buffer >= 1.0x Boost.JSON", tarnel_buffer, boost_json, 1.0, false, 0},
    {"block reader >= 80% of buffer", tarnel_reader, tarnel_buffer, 0.80, true, 0},
    {"FILE* >= 60% of buffer", tarnel_stream, tarnel_buffer, 0.60, true, 0},
    {"FILE* in a process with threads >= 60% of buffer", tarnel_stream_threaded, tarnel_buffer,
     0.60, true, 0},
    {"callbacks >= 30% of buffer", tarnel_callbacks, tarnel_buffer, 0.30, true, 0},
    {"batch >= 1.0x Boost.JSON, 1.3x on NDJSON", tarnel_batch, boost_json, 1.0, false, 1.3},
    {"batch >= 1.0x simdjson On-Demand, 1.3x on NDJSON", tarnel_batch, simdjson_ondemand, 1.0,
     false, 1.3},
    {"batch >= 1.0x simdjson DOM, 1.3x on NDJSON", tarnel_batch, simdjson_dom, 1.0, false, 1.3},
};

void print_targets(const std::vector<Input> &inputs, const Measurements &mbps) {
    std::printf("### Targets (median of per-round ratios)\n\n| target |");
    for (const Input &input : inputs) {
        std::printf(" %s |", input.name.c_str());
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const Target &target : targets) {
        std::printf("| %s |", target.label);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const bool sequence = inputs[i].layout == Layout::sequence;
            const double ratio = median_ratio(mbps, i, target.numerator, target.denominator);
            // For the batch rows a ratio of 1.10 is met on a single document, where the goal is
            // 1.0, and missed on the NDJSON stream, where it is 1.3. Rows with a sequence goal of
            // 0 use the same goal for every input.
            const double goal =
                sequence && target.sequence_goal != 0 ? target.sequence_goal : target.goal;
            // Compares the unrounded ratio, so 0.996 is missed against a goal of 1.0 although it
            // prints as 1.00x.
            const bool met = ratio >= goal;
            if (target.percent) {
                std::printf(" %.0f%% %s |", ratio * 100, met ? "met" : "**missed**");
            } else {
                std::printf(" %.2fx %s |", ratio, met ? "met" : "**missed**");
            }
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void print_inputs(const std::vector<Input> &inputs, const std::vector<Expected> &expected) {
    std::printf("Inputs and the checksum every parser agreed on (Boost.JSON's with its "
                "misrounded numbers corrected):");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::printf("%s %s %zu bytes %016" PRIx64, i == 0 ? "" : ";", inputs[i].name.c_str(),
                    inputs[i].size, expected[i].reference);
    }
    std::printf(".\n\n");
}

// Loads and generates all inputs, verifies every parser on each of them, and only then measures
// and prints. Returns 1 without timing anything if the checksums disagree; a document that cannot
// be read ends the run by an exception.
int run_throughput(const Options &options) {
    std::vector<Input> inputs;
    for (const char *name : {"twitter", "citm_catalog", "canada"}) {
        inputs.push_back(read_document(options.data, name));
    }
    std::fprintf(stderr, "generating %zu MB of NDJSON\n", options.ndjson_megabytes);
    inputs.push_back(padded_input("NDJSON " + std::to_string(options.ndjson_megabytes) + " MB",
                                  Layout::sequence,
                                  generate_ndjson(options.ndjson_megabytes * 1000000)));

    const ParserList parsers = make_parsers();
    std::vector<Expected> expected;
    if (!checksums_agree(parsers, inputs, expected)) {
        std::fprintf(stderr, "the parsers disagree: nothing timed\n");
        return 1;
    }
    const Measurements mbps = measure(parsers, inputs, expected, options);
    print_throughput(parsers, inputs, expected, mbps, options);
    print_targets(inputs, mbps);
    print_inputs(inputs, expected);
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: tarnel_bench [--quick] [--rounds N] [--batch-ms N] [--ndjson-mb N]\n"
                 "                    [--data DIR] [--nesting | --no-nesting]\n"
                 "  --quick       3 rounds and 20 MB of NDJSON, for a first look\n"
                 "  --nesting     only the deep nesting table\n"
                 "  --no-nesting  only the throughput tables\n");
}

// Arguments apply from left to right and later ones win: "--quick --rounds 5" runs 5 rounds, while
// "--rounds 5 --quick" runs 3. An option that needs a value but comes last fails its has_value
// test and falls through to the final else, which rejects the command line.
bool parse_options(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--quick") {
            options.rounds = 3;
            options.ndjson_megabytes = 20;
        } else if (arg == "--rounds" && has_value) {
            // Text that is not a number makes stoul throw, which main reports with exit status 1
            // rather than with the usage text. The same holds for the other numeric options.
            options.rounds = std::stoul(argv[++i]);
        } else if (arg == "--batch-ms" && has_value) {
            options.batch_seconds = std::stod(argv[++i]) / 1e3;
        } else if (arg == "--ndjson-mb" && has_value) {
            options.ndjson_megabytes = std::stoul(argv[++i]);
        } else if (arg == "--data" && has_value) {
            options.data = argv[++i];
        } else if (arg == "--nesting") {
            options.throughput = false;
            options.nesting = true;
        } else if (arg == "--no-nesting") {
            options.nesting = false;
        } else {
            return false;
        }
    }
    // Zero rounds would leave nothing to take a median of, so it is refused here, before any input
    // is read.
    return options.rounds > 0 && options.ndjson_megabytes > 0;
}

} // namespace
} // namespace bench

// Exits with 0 when all requested work is done, 1 when checksums disagree or an exception arrives
// here, and 2 for a bad command line.
int main(int argc, char **argv) {
    bench::Options options;
    try {
        if (!bench::parse_options(argc, argv, options)) {
            bench::usage();
            return 2;
        }
        int status = 0;
        if (options.throughput) {
            status = bench::run_throughput(options);
        }
        // The nesting table is skipped after a checksum mismatch, so the failing status is
        // returned without further output.
        if (status == 0 && options.nesting) {
            bench::run_nesting_benchmark(options.nesting_repetitions);
        }
        return status;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tarnel_bench: %s\n", error.what());
        return 1;
    }
}
