// Figures of the command-line program, run as a user runs it: check --lines
// on a large NDJSON file with --jobs 1 and more, check of the file against
// the same bytes through a pipe, the peak resident size of
// each way of reading, and the output of tokens and format for deep nesting.
// Its standard output is Markdown for the README.
#include "bench.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Each measurement goes through run, which spawns one child process, drains its output and reaps
// it before returning, so no two timed children overlap. main first has a child write the test
// file, then goes through the job counts, the pipe comparisons, the memory runs and the nesting
// runs, and deletes the file at the end. A run fed through a pipe gets its bytes from a callback
// on a second thread, built on write_all and write_repeated. Results pass through expect, which
// ends the whole benchmark on an unexpected exit status, and the repeated timings are reduced by
// median.
extern char **environ;

namespace {

struct Run {
    int status = -1;
    // Wall clock from just before the spawn until the child is reaped, so process start and exit
    // are included.
    double seconds = 0;
    long max_rss_kib = 0;
    // Bytes read from the child's standard output; the bytes themselves are not kept.
    std::size_t output_bytes = 0;
};

// Runs argv with standard input from `input` (a file, or, when feed is set,
// a pipe that feed writes), standard output counted and dropped.
Run run(const std::vector<std::string> &argv, const std::string &input,
        const std::function<void(int)> &feed = nullptr) {
    int in[2] = {-1, -1};
    int out[2];
    // The input pipe is made only when there is a feed; otherwise in stays at -1 and is not
    // touched again.
    if (pipe(out) != 0 || (feed && pipe(in) != 0)) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // The child must not keep the write end of its own input: while it held one, it would
        // never see the end of the input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The pointers lead into argv's strings, which outlive the spawn. posix_spawn takes them as
    // non-const and needs the null pointer at the end of the list.
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    Run result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the executable, as /bin/sh
    // is below.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the reading starts, or read would never
    // report the end of the output after the child exits.
    close(out[1]);
    std::thread feeder;
    if (feed) {
        // Closing this end leaves the child as the pipe's reader. Were it kept open, a child that
        // quit early would leave the feeder blocked on a full pipe and the join below waiting for
        // it.
        close(in[0]);
        // Feeding needs a thread of its own: a child that writes while it reads could fill the
        // output pipe, and a single thread busy writing input would then wait for the child while
        // the child waits for it. Closing in[1] after the feed is what gives the child its end of
        // input.
        feeder = std::thread([&] {
            feed(in[1]);
            close(in[1]);
        });
    }
    // Static, so one buffer serves all calls; run is called from the main thread alone.
    static char block[1 << 16];
    // The output is drained before the wait, since a child blocked on a full output pipe would
    // never exit.
    for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;) {
        result.output_bytes += static_cast<std::size_t>(n);
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child, where getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children reaped so far.
    wait4(pid, &status, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (feeder.joinable()) {
        feeder.join();
    }
    // A child ended by a signal gets the shell's convention, 128 plus the signal number: signal 9
    // gives 137, which expect then reports like any other wrong status.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kib = usage.ru_maxrss;
    return result;
}

// A write to a pipe may take only part of the data, so the loop goes on from where the last one
// stopped. A failed write ends it without a message; what counts is the child's exit status.
void write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes `count` copies of a byte in large writes.
void write_repeated(int fd, char byte, std::size_t count) {
    const std::string block(1 << 20, byte);
    for (; count > 0;) {
        // The last piece may be shorter than the block: 10,000,000 bytes go out as nine blocks of
        // 1,048,576 and one of 562,816.
        const std::size_t n = count < block.size() ? count : block.size();
        write_all(fd, block.data(), n);
        count -= n;
    }
}

// Takes a copy because it sorts. With 5 values it gives the one at index 2, with 4 the mean of
// those at 1 and 2. The list must not be empty, so at least one round is needed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void expect(const Run &result, int status, const char *what) {
    if (result.status != status) {
        std::fprintf(stderr, "%s: exit status %d, not %d\n", what, result.status, status);
        std::exit(2);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: cli_bench TARNEL|--generate DIR [MEGABYTES [ROUNDS]]\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string dir = argv[2];
    const std::size_t megabytes = argc > 3 ? std::stoul(argv[3]) : 1000;
    const int rounds = argc > 4 ? std::stoi(argv[4]) : 5;
    // The generating child builds the same path from the same directory argument, which is how
    // both processes agree on the file.
    const std::string file = dir + "/cli-bench.ndjson";

    // The file is made by a process of its own: a child's peak resident
    // size starts from its parent's, which must stay small.
    if (program == "--generate") {
        std::fprintf(stderr, "generating %zu MB of NDJSON in %s\n", megabytes, file.c_str());
        // Megabytes are decimal here, as they are in size_mb, so the MB/s figures use one unit
        // throughout.
        const std::string bytes = bench::generate_ndjson(megabytes * 1000000);
        FILE *out = std::fopen(file.c_str(), "wb");
        // fclose is checked too, because buffered bytes may be written only then and a full disk
        // may show up that late.
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
            std::fclose(out) != 0) {
            std::perror(file.c_str());
            return 2;
        }
        return 0;
    }
    // The benchmark runs itself by argv[0], and as PATH is not searched, it has to be started by a
    // path.
    expect(run({argv[0], "--generate", dir, std::to_string(megabytes)}, "/dev/null"), 0,
           "generating");
    struct stat info;
    stat(file.c_str(), &info);
    // Taken from the file and not from the request, since the generator may write somewhat more
    // than it was asked for.
    const double size_mb = static_cast<double>(info.st_size) / 1e6;
    const unsigned cores = std::thread::hardware_concurrency();

    // check --lines, --jobs J: round robin, after a warm-up that brings the
    // file into the page cache; the ratio is taken within each round.
    std::vector<unsigned> jobs = {1, 2, 4, 8};
    if (cores > 8) {
        jobs.push_back(cores);
    }
    const auto check_run = [&](unsigned j) {
        return run({program, "check", "--lines", "--jobs", std::to_string(j), file}, "/dev/null");
    };
    expect(check_run(1), 0, "warm-up");
    std::vector<std::vector<double>> times(jobs.size()), ratios(jobs.size());
    std::vector<double> plain;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> now;
        for (unsigned j : jobs) {
            const Run result = check_run(j);
            expect(result, 0, "check --lines");
            now.push_back(result.seconds);
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            times[i].push_back(now[i]);
            // With 4 s at one job and 1 s at four, the round's ratio is 4. Dividing within a round
            // keeps a slow spell of the machine that covers the round from skewing the speed-up.
            ratios[i].push_back(now[0] / now[i]);
        }
        const Run sequence = run({program, "check", file}, "/dev/null");
        expect(sequence, 0, "check");
        plain.push_back(sequence.seconds);
    }
    std::printf("### check --lines --jobs N on %.0f MB of NDJSON (median of %d rounds)\n\n",
                size_mb, rounds);
    std::printf("| command | time (s) | MB/s | speed-up over --jobs 1 |\n|---|---:|---:|---:|\n");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const double t = median(times[i]);
        // The speed-up is the median of the rounds' ratios, so it may differ a little from the
        // quotient of the two median times in the table.
        std::printf("| `check --lines --jobs %u` | %.2f | %.0f | %.2fx |\n", jobs[i], t,
                    size_mb / t, median(ratios[i]));
    }
    std::printf("| `check` (a sequence, one parser) | %.2f | %.0f | - |\n\n", median(plain),
                size_mb / median(plain));
    std::printf("%u logical CPUs; the file is in the page cache; times are wall clock of the whole "
                "program.\n\n",
                cores);

    // check of the file mapped against the same bytes through a pipe, from
    // cat and from this program's own writer: round robin, the ratio taken
    // within each round.
    const auto feed_file = [&](int fd) {
        FILE *in = std::fopen(file.c_str(), "rb");
        static char block[1 << 20];
        for (std::size_t n; in != nullptr && (n = std::fread(block, 1, sizeof block, in)) > 0;) {
            write_all(fd, block, n);
        }
        if (in != nullptr) {
            std::fclose(in);
        }
    };
    // A shell pipeline's exit status is that of its last command, so expect judges the check and
    // not cat.
    const std::string cat_pipe = "cat '" + file + "' | '" + program + "' check";
    std::vector<double> mapped_times, cat_times, fed_times, cat_ratios, fed_ratios;
    std::vector<double> lines_mapped_times, lines_fed_times, lines_ratios;
    for (int round = 0; round < rounds; ++round) {
        const Run mapped = run({program, "check", file}, "/dev/null");
        const Run cat = run({"/bin/sh", "-c", cat_pipe}, "/dev/null");
        // The input path is empty because run ignores it when a feed is given.
        const Run fed = run({program, "check"}, "", feed_file);
        // --lines with one parser, as a pipe is read.
        const Run lines_mapped =
            run({program, "check", "--lines", "--jobs", "1", file}, "/dev/null");
        const Run lines_fed = run({program, "check", "--lines"}, "", feed_file);
        expect(mapped, 0, "check");
        expect(cat, 0, "cat | check");
        expect(fed, 0, "check from a pipe");
        expect(lines_mapped, 0, "check --lines --jobs 1");
        expect(lines_fed, 0, "check --lines from a pipe");
        mapped_times.push_back(mapped.seconds);
        cat_times.push_back(cat.seconds);
        fed_times.push_back(fed.seconds);
        // The file's time over the pipe's gives relative speed: 1 s mapped and 2 s through the
        // pipe make 0.50, and a value above 1 means the pipe was faster.
        cat_ratios.push_back(mapped.seconds / cat.seconds);
        fed_ratios.push_back(mapped.seconds / fed.seconds);
        lines_mapped_times.push_back(lines_mapped.seconds);
        lines_fed_times.push_back(lines_fed.seconds);
        lines_ratios.push_back(lines_mapped.seconds / lines_fed.seconds);
    }
    std::printf("### check over a pipe against the file (median of %d rounds)\n\n", rounds);
    std::printf("| command | time (s) | MB/s | speed against the file |\n|---|---:|---:|---:|\n");
    std::printf("| `tarnel check FILE` (mapped) | %.2f | %.0f | 1 |\n", median(mapped_times),
                size_mb / median(mapped_times));
    std::printf("| `cat FILE \\| tarnel check` | %.2f | %.0f | %.2f |\n", median(cat_times),
                size_mb / median(cat_times), median(cat_ratios));
    std::printf("| `tarnel check` from a pipe written in 1 MiB blocks | %.2f | %.0f | %.2f |\n",
                median(fed_times), size_mb / median(fed_times), median(fed_ratios));
    std::printf("| `tarnel check --lines --jobs 1 FILE` (mapped) | %.2f | %.0f | 1 |\n",
                median(lines_mapped_times), size_mb / median(lines_mapped_times));
    std::printf("| `tarnel check --lines` from a pipe written in 1 MiB blocks | %.2f | %.0f | %.2f "
                "|\n\n",
                median(lines_fed_times), size_mb / median(lines_fed_times), median(lines_ratios));

    // Peak resident size, from wait4: a mapped file's pages count in it, a
    // pipe's blocks do not; the token text and the stack grow to the longest
    // string and the deepest nesting.
    const std::size_t string_bytes = std::size_t(256) << 20;
    const std::size_t depth = 10000000;
    // The label is both the table's first column and the name expect prints on a failure.
    struct Memory {
        const char *what;
        Run result;
    };
    // The runs happen while the list is built; their exit statuses are checked only when the rows
    // are printed.
    std::vector<Memory> memory;
    memory.push_back(
        {"`check` of the NDJSON file (mapped)", run({program, "check", file}, "/dev/null")});
    memory.push_back({"`check --lines --jobs 8` of the file (mapped)",
                      run({program, "check", "--lines", "--jobs", "8", file}, "/dev/null")});
    memory.push_back(
        {"`check` of the file through a pipe", run({program, "check"}, "", feed_file)});
    memory.push_back(
        {"`format` of the file through a pipe", run({program, "format"}, "", feed_file)});
    memory.push_back(
        {"`tokens` of the file through a pipe", run({program, "tokens"}, "", feed_file)});
    // The smallest input of the list: its peak is close to what the program takes before any data,
    // a base to read the other rows against.
    memory.push_back({"`check` of `[]` through a pipe",
                      run({program, "check"}, "", [](int fd) { write_all(fd, "[]", 2); })});
    // The quotes are written apart from the contents, so the 256 MiB string is never held whole in
    // this process, whose own peak must stay small.
    memory.push_back(
        {"`check` of one 256 MiB string through a pipe", run({program, "check"}, "", [&](int fd) {
             write_all(fd, "\"", 1);
             write_repeated(fd, 'a', string_bytes);
             write_all(fd, "\"", 1);
         })});
    // Equal counts of opening and closing brackets make one valid document of 20,000,000 bytes.
    memory.push_back({"`check` of 10,000,000 nested arrays through a pipe",
                      run({program, "check"}, "", [&](int fd) {
                          write_repeated(fd, '[', depth);
                          write_repeated(fd, ']', depth);
                      })});
    std::printf("### Peak resident size\n\n| run | peak RSS (MiB) | time (s) |\n|---|---:|---:|\n");
    // getrusage gives KiB on Linux, hence the division for MiB. It is called after the runs above,
    // so the figure covers the buffers they used in this process.
    std::printf("| the benchmark itself, from which each run starts | %.1f | - |\n", [] {
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        return static_cast<double>(self.ru_maxrss) / 1024;
    }());
    for (const Memory &m : memory) {
        expect(m.result, 0, m.what);
        std::printf("| %s | %.1f | %.2f |\n", m.what,
                    static_cast<double>(m.result.max_rss_kib) / 1024, m.result.seconds);
    }
    std::printf("\n");

    // Output for deep nesting: whole pointers and indentation grow as the
    // square of the depth.
    std::printf("### Output for d nested arrays (2d bytes of input)\n\n");
    std::printf(
        "| command | d = 1,000 | d = 10,000 | time at 10,000 (s) |\n|---|---:|---:|---:|\n");
    const std::vector<std::vector<std::string>> commands = {{"tokens"},
                                                            {"tokens", "--innermost"},
                                                            {"format"},
                                                            {"format", "--tab"},
                                                            {"format", "--compact"}};
    for (const std::vector<std::string> &command : commands) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), command.begin(), command.end());
        std::string name;
        for (const std::string &word : command) {
            name += (name.empty() ? "" : " ") + word;
        }
        std::printf("| `%s` |", name.c_str());
        Run last;
        // The larger depth must come last: the time column is printed from last, which then holds
        // the run at 10,000.
        for (const std::size_t d : {std::size_t(1000), std::size_t(10000)}) {
            last = run(args, "", [&](int fd) {
                write_repeated(fd, '[', d);
                write_repeated(fd, ']', d);
            });
            expect(last, 0, name.c_str());
            std::printf(" %zu |", last.output_bytes);
        }
        std::printf(" %.2f |\n", last.seconds);
    }
    // Reached only when every run has passed; an exit through expect leaves the file in the
    // directory.
    unlink(file.c_str());
    return 0;
}
