// A deterministic NDJSON stream of log-like records: timestamps, levels,
// request and user objects, nested arrays, integers of every width,
// decimals and exponents, non-ASCII text both raw and escaped, and the JSON
// escapes. The same seed always gives the same bytes. It holds no "-0"
// (Boost.JSON, RapidJSON and simdjson's DOM give it as the integer 0, so the
// sign is lost) and no number beyond a double's range (simdjson refuses it).
#include "bench.hpp"

#include <array>
#include <cstdio>

namespace bench {
namespace {

// splitmix64: small, fast and fully determined by its seed.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // The state moves by a fixed odd step, so it passes through all 2^64 values before it repeats,
    // and the shifts and multiplications then scatter the bits. Each call uses up one step:
    // adding, dropping or reordering a draw anywhere changes the rest of the stream.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The bound must not be zero, as that would be a division by zero. Results run from 0 to bound
    // - 1.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // With 20, the draws 0 to 19 out of 0 to 99 say yes; 0 is never true and 100 always is.
    bool chance(unsigned percent) { return below(100) < percent; }

    // Entries are equally likely, so a table sets weights by repeating them: "info" fills three of
    // the six levels and comes up about half the time. The result refers into the table, which
    // must outlive it.
    template <class T, std::size_t N>
    const T &pick(const std::array<T, N> &items) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

constexpr std::uint64_t seed = 20240517;

// Each entry is already JSON string content: escapes stay as written.
const std::array<const char *, 6> levels = {"debug", "info", "info", "info", "warn", "error"};
const std::array<const char *, 8> services = {"api-gateway", "checkout",  "billing", "search",
                                              "auth",        "inventory", "mailer",  "media"};
const std::array<const char *, 5> methods = {"GET", "GET", "POST", "PUT", "DELETE"};
const std::array<const char *, 8> resources = {"users",    "orders",   "carts", "products",
                                               "sessions", "invoices", "files", "search"};
const std::array<const char *, 12> cities = {
    "Zürich",  "São Paulo", "Москва",        "東京",   "Kraków",         "Reykjavík",
    "München", "القاهرة",   "Île-de-France", "Dublin", "Montr\\u00e9al", "Seoul \\uc11c\\uc6b8"};
const std::array<const char *, 10> names = {"Zoë Dupré",           "José Álvarez",
                                            "Ada Lovelace",        "Łukasz Żółć",
                                            "Søren Kierkegaard",   "李小龍",
                                            "Nguyễn Thị Minh",     "O\\u2019Brien",
                                            "Ann \\\"Nan\\\" Lee", "Renée \\ud83d\\ude80 Ortiz"};
const std::array<const char *, 10> tags = {"db",   "cache", "cold-start", "retry", "tls",
                                           "gzip", "ipv6",  "slow",       "beta",  "🚀 launch"};
const std::array<const char *, 6> agents = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:124.0) Gecko/20100101 Firefox/124.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 Safari/605.1.15",
    "curl/8.5.0",
    "okhttp/4.12.0",
    "Go-http-client/2.0",
    "python-requests/2.31.0"};
const std::array<const char *, 8> messages = {
    "request completed",
    "cache miss for key \\\"user:profile\\\"",
    "slow query:\\n  SELECT * FROM orders\\n  WHERE id = $1",
    "path C:\\\\temp\\\\upload.bin rejected",
    "retrying after timeout\\t(attempt 2 of 5)",
    "Grüße aus der Warteschlange — 3 Nachrichten verarbeitet",
    "ユーザーがログインしました",
    "unexpected token \\u003cEOF\\u003e in body \\/ \\b\\f\\r"};

// Appends pieces of JSON to a string owned by the caller, which must outlive the writer. It keeps
// no track of nesting or commas, so the calling functions must place every bracket and separator
// themselves.
class Writer {
public:
    explicit Writer(std::string &out) : out_(out) {}

    void raw(const char *text) { out_ += text; }
    void raw(char c) { out_ += c; }
    void key(const char *name) {
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    // Nothing is escaped here: a bare quote, backslash or control character in the text would
    // break the JSON.
    void string(const char *text) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    }
    template <class Integer>
    void integer(Integer value) {
        // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion
        // cannot run out of room. It writes no NUL, hence the length taken from result.ptr.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, result.ptr);
    }
    // A decimal with a fixed number of fraction digits, written exactly.
    void decimal(std::int64_t units, int fraction_digits) {
        // The sign is written apart because the division below loses it for small values: -5 with
        // two digits has quotient 0 but must give -0.05. Zero gets no sign.
        if (units < 0) {
            out_ += '-';
            units = -units;
        }
        // fraction_digits must lie between 1 and 18: 10^19 overflows the scale, and with 0 the
        // padding length below would wrap around.
        std::int64_t scale = 1;
        for (int i = 0; i < fraction_digits; ++i) {
            scale *= 10;
        }
        integer(units / scale);
        out_ += '.';
        std::string fraction = std::to_string(units % scale);
        // Restores the leading zeros the remainder lacks: 1000042 with six digits splits into 1
        // and 42, so four zeros go in and the result is 1.000042.
        out_.append(static_cast<std::size_t>(fraction_digits) - fraction.size(), '0');
        out_ += fraction;
    }

private:
    std::string &out_;
};

// Four consecutive records share a second, and the day wraps after 28 so that the date stays
// valid. Record 400000 is second 100000, which gives 2024-05-02T03:46:40. The milliseconds are
// random, so times within one second need not ascend.
void timestamp(Writer &w, Random &random, std::uint64_t record) {
    char text[40];
    const std::uint64_t seconds = record / 4;
    std::snprintf(text, sizeof text, "2024-05-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<unsigned>(1 + seconds / 86400 % 28),
                  static_cast<unsigned>(seconds / 3600 % 24),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                  static_cast<unsigned>(random.below(1000)));
    w.string(text);
}

void request(Writer &w, Random &random) {
    w.raw('{');
    w.key("id");
    char id[40];
    std::snprintf(id, sizeof id, "%08llx-%04llx-%04llx",
                  static_cast<unsigned long long>(random.below(1ULL << 32)),
                  static_cast<unsigned long long>(random.below(1 << 16)),
                  static_cast<unsigned long long>(random.below(1 << 16)));
    w.string(id);
    w.raw(",");
    w.key("method");
    w.string(random.pick(methods));
    w.raw(",");
    w.key("path");
    std::string path = std::string("/api/v") + std::to_string(1 + random.below(3)) + "/" +
                       random.pick(resources) + "/" + std::to_string(random.below(1000000));
    if (random.chance(20)) {
        path += "?q=caf%C3%A9&page=" + std::to_string(random.below(50));
    }
    w.string(path.c_str());
    w.raw(",");
    w.key("status");
    static constexpr std::array<int, 8> statuses = {200, 200, 200, 201, 204, 304, 404, 503};
    w.integer(statuses[random.below(statuses.size())]);
    w.raw(",");
    w.key("latency_ms");
    w.decimal(static_cast<std::int64_t>(random.below(2000000)), 3);
    w.raw(",");
    w.key("bytes");
    // The inner draw picks a width of 8 to 31 bits and the outer one a value below that power of
    // two. A single draw over the full range would make nearly all the numbers long.
    w.integer(random.below(1ULL << (8 + random.below(24))));
    w.raw(",");
    w.key("client");
    w.raw('{');
    w.key("ip");
    const std::string ip =
        std::to_string(random.below(224)) + "." + std::to_string(random.below(256)) + "." +
        std::to_string(random.below(256)) + "." + std::to_string(random.below(256));
    w.string(ip.c_str());
    w.raw(",");
    w.key("agent");
    w.string(random.pick(agents));
    w.raw(",");
    w.key("city");
    w.string(random.pick(cities));
    w.raw(",");
    w.key("geo");
    w.raw('[');
    // Millionths of a degree, shifted to run from -90.000000 to 89.999999; the second coordinate
    // covers twice that range.
    w.decimal(static_cast<std::int64_t>(random.below(180000000)) - 90000000, 6);
    w.raw(',');
    w.decimal(static_cast<std::int64_t>(random.below(360000000)) - 180000000, 6);
    w.raw("]}}");
}

void user(Writer &w, Random &random) {
    w.raw('{');
    w.key("id");
    w.integer(random.next() >> (1 + random.below(40))); // up to 63 bits
    w.raw(",");
    w.key("name");
    w.string(random.pick(names));
    w.raw(",");
    w.key("roles");
    w.raw('[');
    const std::uint64_t roles = random.below(4);
    static constexpr std::array<const char *, 4> role_names = {"reader", "writer", "admin",
                                                               "billing"};
    for (std::uint64_t i = 0; i < roles; ++i) {
        if (i != 0) {
            w.raw(',');
        }
        // The random offset of 0 or 1 varies the choice and may name a role twice: offset 1 at
        // index 0 and offset 0 at index 1 both give "writer".
        w.string(role_names[(i + random.below(2)) % role_names.size()]);
    }
    w.raw("],");
    w.key("verified");
    w.raw(random.chance(70) ? "true" : "false");
    w.raw(",");
    w.key("score");
    // Mostly short decimals, sometimes the long ones a double prints as.
    if (random.chance(25)) {
        char text[32];
        // The shift keeps 53 bits, as many as a double's significand holds, and the divisor is
        // 2^53, so the value is exact and lies in [0, 1). to_chars then prints the shortest text
        // that reads back as the same double.
        const double value = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
        const auto result = std::to_chars(text, text + sizeof text, value);
        *result.ptr = '\0';
        w.raw(text);
    } else {
        w.decimal(static_cast<std::int64_t>(random.below(10000)), 4);
    }
    w.raw(",");
    w.key("quota");
    // Three writes make up one number, such as 7.5e12 or 7E+12. The exponent runs from 3 to 18, so
    // the largest is 9.5e18.
    w.integer(1 + random.below(9));
    w.raw(random.chance(50) ? ".5e" : "E+");
    w.integer(3 + random.below(16));
    w.raw('}');
}

// Starts with a comma because it continues an object that already has members; the caller still
// has to close that object.
void error_details(Writer &w, Random &random) {
    w.raw(",");
    w.key("error");
    w.raw('{');
    w.key("code");
    // The cast must come before the minus, since negating the unsigned draw would wrap to a huge
    // positive number. Codes run from -1 to -32767.
    w.integer(-static_cast<std::int64_t>(1 + random.below(32767)));
    w.raw(",");
    w.key("stack");
    w.raw('[');
    const std::uint64_t frames = 2 + random.below(5);
    for (std::uint64_t i = 0; i < frames; ++i) {
        if (i != 0) {
            w.raw(',');
        }
        w.raw('{');
        w.key("fn");
        const std::string fn =
            std::string(random.pick(services)) + "::handle_" + random.pick(resources);
        w.string(fn.c_str());
        w.raw(",");
        w.key("line");
        w.integer(random.below(5000));
        w.raw('}');
    }
    w.raw("]}");
}

// Writes one object on one line. The newline at the end is the only raw one, as line breaks inside
// messages are escaped.
void record(Writer &w, Random &random, std::uint64_t number) {
    w.raw('{');
    w.key("ts");
    timestamp(w, random, number);
    w.raw(",");
    const char *level = random.pick(levels);
    w.key("level");
    w.string(level);
    w.raw(",");
    w.key("service");
    w.string(random.pick(services));
    w.raw(",");
    w.key("host");
    const std::string host = "node-" + std::to_string(random.below(64)) + ".eu-west-1";
    w.string(host.c_str());
    w.raw(",");
    w.key("pid");
    w.integer(1000 + random.below(60000));
    w.raw(",");
    w.key("seq");
    w.integer(number);
    w.raw(",");
    if (random.chance(10)) { // the whole unsigned 64-bit range
        w.key("span");
        w.integer(random.next());
        w.raw(",");
    }
    w.key("request");
    request(w, random);
    w.raw(",");
    w.key("user");
    if (random.chance(15)) {
        w.raw("null");
    } else {
        user(w, random);
    }
    w.raw(",");
    w.key("message");
    w.string(random.pick(messages));
    w.raw(",");
    w.key("tags");
    w.raw('[');
    const std::uint64_t count = random.below(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i != 0) {
            w.raw(',');
        }
        w.string(random.pick(tags));
    }
    w.raw("],");
    w.key("sampled");
    w.raw(random.chance(10) ? "true" : "false");
    w.raw(",");
    w.key("drift");
    // Hundredths from -100.00 to 100.00, followed by a negative exponent, as in -12.34e-5.
    w.decimal(static_cast<std::int64_t>(random.below(20001)) - 10000, 2);
    w.raw("e-");
    w.integer(1 + random.below(9));
    if (std::strcmp(level, "error") == 0) {
        error_details(w, random);
    }
    w.raw("}\n");
}

} // namespace

// The size is a minimum: it is checked only between records, so the last one is always whole and
// the result may run past it. A size of 0 gives an empty string.
std::string generate_ndjson(std::size_t size) {
    std::string out;
    // The extra room is for the record that crosses the requested size, to spare a reallocation of
    // the whole text.
    out.reserve(size + 4096);
    Random random(seed);
    Writer writer(out);
    for (std::uint64_t number = 0; out.size() < size; ++number) {
        record(writer, random, number);
    }
    return out;
}

} // namespace bench
