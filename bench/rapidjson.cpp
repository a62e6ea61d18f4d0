// RapidJSON's SAX Reader with UTF-8 validation and full-precision doubles;
// integers become doubles by the correctly rounded conversion.
#include "bench.hpp"

#include <rapidjson/reader.h>

namespace bench {
namespace {

namespace rj = rapidjson;

// Receives the reader's callbacks and folds them into one checksum. Every callback returns true,
// because false would make RapidJSON stop with a termination error.
struct Handler {
    Checksum sum;

    bool event(Event kind) {
        sum.event(kind);
        return true;
    }
    bool number(double value) {
        sum.number(value);
        return true;
    }
    bool Null() { return event(Event::null_value); }
    bool Bool(bool value) { return event(value ? Event::true_value : Event::false_value); }
    bool Int(int value) { return number(value); }
    bool Uint(unsigned value) { return number(value); }
    // Beyond 2^53 in magnitude not every integer has a double of its own, so the cast may round;
    // 9007199254740993 becomes 9007199254740992. The 32-bit callbacks above are always exact.
    bool Int64(std::int64_t value) { return number(static_cast<double>(value)); }
    bool Uint64(std::uint64_t value) { return number(static_cast<double>(value)); }
    bool Double(double value) { return number(value); }
    // Called only when numbers are requested as text, which neither flag set below does.
    bool RawNumber(const char *text, rj::SizeType length, bool) {
        return number(number_from_text(text, length));
    }
    bool String(const char *text, rj::SizeType length, bool) {
        sum.string(text, length);
        return true;
    }
    // Keys enter the checksum just as string values do.
    bool Key(const char *text, rj::SizeType length, bool copy) {
        return String(text, length, copy);
    }
    bool StartObject() { return event(Event::object); }
    bool EndObject(rj::SizeType) { return event(Event::object_end); }
    bool StartArray() { return event(Event::array); }
    bool EndArray(rj::SizeType) { return event(Event::array_end); }
};

constexpr unsigned document_flags = rj::kParseValidateEncodingFlag | rj::kParseFullPrecisionFlag;
// Makes the reader return after one complete value; otherwise it would report whatever follows as
// an error.
constexpr unsigned sequence_flags = document_flags | rj::kParseStopWhenDoneFlag;

// The offset counts from the start of the stream, so in a sequence it is a position in the whole
// input, not in the failing value.
[[noreturn]] void fail(const rj::Reader &reader) {
    parse_failed("RapidJSON", "error " + std::to_string(reader.GetParseErrorCode()) + " at byte " +
                                  std::to_string(reader.GetErrorOffset()));
}

class RapidJson final : public Parser {
public:
    std::string name() const override {
        return std::string("RapidJSON ") + RAPIDJSON_VERSION_STRING + " Reader";
    }

    // The string stream stops at the NUL that follows every input.
    std::uint64_t parse(Text text, Layout layout) override {
        Handler handler;
        rj::StringStream stream(text.data);
        if (layout == Layout::document) {
            if (reader_.Parse<document_flags>(stream, handler).IsError()) {
                fail(reader_);
            }
            return handler.sum.value();
        }
        for (;;) {
            // Must come before the end test: parsing a remainder of only whitespace, such as the
            // final newline, would fail as an empty document.
            rj::SkipWhitespace(stream);
            if (stream.Peek() == '\0') {
                break;
            }
            // Stream and handler carry over between rounds, so each parse resumes after the
            // previous value and the checksum covers them all.
            if (reader_.Parse<sequence_flags>(stream, handler).IsError()) {
                fail(reader_);
            }
        }
        return handler.sum.value();
    }

private:
    // Kept across calls so that its internal stack can be reused.
    rj::Reader reader_;
};

} // namespace

std::unique_ptr<Parser> make_rapidjson_parser() { return std::make_unique<RapidJson>(); }

} // namespace bench
