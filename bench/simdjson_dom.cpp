// simdjson's DOM: the whole document is parsed into its tape (kernel chosen
// at run time), then walked. Integers come out as int64 or uint64 and become
// doubles by the correctly rounded conversion.
#include "bench.hpp"

#include <simdjson.h>

namespace bench {
namespace {

namespace dom = simdjson::dom;

static_assert(simdjson::SIMDJSON_PADDING <= input_padding, "inputs need more padding");

// The natural walk of a tree: recursive, as a DOM's users write it.
void walk(dom::element value, Checksum &sum) {
    switch (value.type()) {
    case dom::element_type::OBJECT: {
        // Copied out: value_unsafe() refers into a temporary result.
        const dom::object object = value.get_object().value_unsafe();
        sum.event(Event::object);
        for (const dom::key_value_pair member : object) {
            sum.string(member.key.data(), member.key.size());
            walk(member.value, sum);
        }
        sum.event(Event::object_end);
        break;
    }
    case dom::element_type::ARRAY: {
        const dom::array array = value.get_array().value_unsafe();
        sum.event(Event::array);
        for (const dom::element item : array) {
            walk(item, sum);
        }
        sum.event(Event::array_end);
        break;
    }
    case dom::element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        sum.string(text.data(), text.size());
        break;
    }
    case dom::element_type::INT64:
        sum.number(static_cast<double>(value.get_int64().value_unsafe()));
        break;
    case dom::element_type::UINT64:
        sum.number(static_cast<double>(value.get_uint64().value_unsafe()));
        break;
    case dom::element_type::DOUBLE:
        sum.number(value.get_double().value_unsafe());
        break;
    case dom::element_type::BOOL:
        sum.event(value.get_bool().value_unsafe() ? Event::true_value : Event::false_value);
        break;
    case dom::element_type::NULL_VALUE:
        sum.event(Event::null_value);
        break;
    }
}

class SimdjsonDom final : public Parser {
public:
    // parse_many and iterate_many run stage 1 on a thread of their own.
    bool starts_threads(Layout layout) const override { return layout == Layout::sequence; }
    std::string name() const override {
        return "simdjson " + std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
               std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
               std::to_string(simdjson::SIMDJSON_VERSION_REVISION) + " DOM (" +
               simdjson::get_active_implementation()->name() + ")";
    }

    std::uint64_t parse(Text text, Layout layout) override {
        Checksum sum;
        if (layout == Layout::document) {
            dom::element root;
            const auto error = parser_.parse(text.data, text.size, false).get(root);
            if (error) {
                parse_failed("simdjson DOM", simdjson::error_message(error));
            }
            walk(root, sum);
            return sum.value();
        }
        dom::document_stream stream;
        auto error = parser_.parse_many(text.data, text.size, dom::DEFAULT_BATCH_SIZE).get(stream);
        if (error) {
            parse_failed("simdjson DOM", simdjson::error_message(error));
        }
        for (auto document : stream) {
            dom::element root;
            error = document.get(root);
            if (error) {
                parse_failed("simdjson DOM", simdjson::error_message(error));
            }
            walk(root, sum);
        }
        // An unfinished last value is left out of the stream, not reported.
        if (stream.truncated_bytes() != 0) {
            parse_failed("simdjson DOM", "truncated input");
        }
        return sum.value();
    }

private:
    dom::parser parser_;
};

} // namespace

std::unique_ptr<Parser> make_simdjson_dom_parser() { return std::make_unique<SimdjsonDom>(); }

} // namespace bench
