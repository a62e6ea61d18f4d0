// Boost.JSON's SAX parser, basic_parser, with a handler that does the equal
// work. The handler folds the double that Boost.JSON hands over, as its
// users get it. Boost 1.81 does not round every number correctly and has no
// option to, so before the timing a checking pass also converts each
// number's text correctly, counts the numbers rounded otherwise and holds
// the checksum with the correct doubles to tarnel's; the timed parses do
// none of that. Integers become doubles by the (correctly rounded)
// conversion of int64 and uint64.
#include "bench.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/version.hpp>

namespace bench {
namespace {

namespace json = boost::json;

class Handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Checksum sum;
    // The checking pass: the checksum with correctly rounded doubles, and
    // how many of Boost.JSON's differ from them.
    bool checking = false;
    Checksum corrected;
    std::size_t misrounded = 0;

    bool on_document_begin(json::error_code &) { return true; }
    bool on_document_end(json::error_code &) { return true; }
    bool on_object_begin(json::error_code &) { return event(Event::object); }
    bool on_object_end(std::size_t, json::error_code &) { return event(Event::object_end); }
    bool on_array_begin(json::error_code &) { return event(Event::array); }
    bool on_array_end(std::size_t, json::error_code &) { return event(Event::array_end); }
    bool on_key_part(json::string_view part, std::size_t, json::error_code &) {
        return save_part(part);
    }
    bool on_key(json::string_view last, std::size_t, json::error_code &) { return string(last); }
    bool on_string_part(json::string_view part, std::size_t, json::error_code &) {
        return save_part(part);
    }
    bool on_string(json::string_view last, std::size_t, json::error_code &) { return string(last); }
    // Number text comes in parts only when the input ends inside a number.
    bool on_number_part(json::string_view part, json::error_code &) { return save_part(part); }
    bool on_int64(std::int64_t value, json::string_view, json::error_code &) {
        return integer(static_cast<double>(value));
    }
    bool on_uint64(std::uint64_t value, json::string_view, json::error_code &) {
        return integer(static_cast<double>(value));
    }
    bool on_double(double value, json::string_view last, json::error_code &) {
        sum.number(value);
        if (checking) {
            check(value, last);
        }
        parts_.clear();
        return true;
    }
    bool on_bool(bool value, json::error_code &) {
        return event(value ? Event::true_value : Event::false_value);
    }
    bool on_null(json::error_code &) { return event(Event::null_value); }
    bool on_comment_part(json::string_view, json::error_code &) { return true; }
    bool on_comment(json::string_view, json::error_code &) { return true; }

private:
    bool event(Event kind) {
        sum.event(kind);
        if (checking) {
            corrected.event(kind);
        }
        return true;
    }
    bool integer(double value) {
        parts_.clear();
        sum.number(value);
        if (checking) {
            corrected.number(value);
        }
        return true;
    }
    void check(double value, json::string_view last) {
        double exact = 0;
        if (parts_.empty()) {
            exact = number_from_text(last.data(), last.size());
        } else {
            parts_.append(last.data(), last.size());
            exact = number_from_text(parts_.data(), parts_.size());
        }
        corrected.number(exact);
        if (std::memcmp(&exact, &value, sizeof value) != 0) {
            ++misrounded;
        }
    }
    // Strings with escapes may arrive in parts; they are joined in a reused
    // buffer so that every parser hashes the whole decoded text at once.
    bool save_part(json::string_view part) {
        parts_.append(part.data(), part.size());
        return true;
    }
    bool string(json::string_view last) {
        const char *text = last.data();
        std::size_t length = last.size();
        if (!parts_.empty()) {
            parts_.append(last.data(), last.size());
            text = parts_.data();
            length = parts_.size();
        }
        sum.string(text, length);
        if (checking) {
            corrected.string(text, length);
        }
        parts_.clear();
        return true;
    }

    std::string parts_;
};

json::parse_options options() {
    json::parse_options opt;
    opt.max_depth = 1u << 20;
    return opt;
}

class BoostJson final : public Parser {
public:
    std::string name() const override {
        return "Boost.JSON " + std::to_string(BOOST_VERSION / 100000) + "." +
               std::to_string(BOOST_VERSION / 100 % 1000) + " basic_parser";
    }

    std::uint64_t parse(Text text, Layout layout) override {
        parser_.handler().sum = Checksum();
        parser_.handler().checking = false;
        return run(text, layout);
    }

    Verified verify(Text text, Layout layout) override {
        Handler &handler = parser_.handler();
        handler.sum = Checksum();
        handler.corrected = Checksum();
        handler.misrounded = 0;
        handler.checking = true;
        const std::uint64_t sum = run(text, layout);
        handler.checking = false;
        return {sum, handler.corrected.value(), handler.misrounded};
    }

private:
    std::uint64_t run(Text text, Layout layout) {
        if (layout == Layout::document) {
            parser_.reset();
            json::error_code ec;
            const std::size_t used = parser_.write_some(false, text.data, text.size, ec);
            if (ec || used != text.size) {
                parse_failed("Boost.JSON", ec ? ec.message() : "extra data");
            }
            return parser_.handler().sum.value();
        }
        // One value per call: write_some stops after a complete value and the
        // whitespace that follows it; reset readies the parser for the next.
        std::size_t offset = 0;
        while (offset < text.size) {
            parser_.reset();
            json::error_code ec;
            offset += parser_.write_some(true, text.data + offset, text.size - offset, ec);
            if (ec || !parser_.done()) {
                parse_failed("Boost.JSON", ec ? ec.message() : "incomplete value");
            }
        }
        return parser_.handler().sum.value();
    }

    json::basic_parser<Handler> parser_{options()};
};

} // namespace

std::unique_ptr<Parser> make_boost_json_parser() { return std::make_unique<BoostJson>(); }

} // namespace bench
