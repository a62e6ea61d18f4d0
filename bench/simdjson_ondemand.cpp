// simdjson On-Demand, walked in full: every value is visited and converted.
// On-Demand's kernel is fixed when this file is compiled (the build gives
// this file alone -march=native); errors surface as exceptions.
#include "bench.hpp"

#include <simdjson.h>

#include <utility>

#ifndef TARNEL_BENCH_MARCH
#define TARNEL_BENCH_MARCH "default flags"
#endif

// The kernel namespace this file was compiled for, as text: only the
// preprocessor can spell a macro's value.
#define TARNEL_BENCH_TEXT(token) #token
#define TARNEL_BENCH_EXPANDED_TEXT(token) TARNEL_BENCH_TEXT(token)

namespace bench {
namespace {

namespace ondemand = simdjson::ondemand;

static_assert(simdjson::SIMDJSON_PADDING <= input_padding, "inputs need more padding");

void walk(ondemand::value value, Checksum &sum);

void walk_object(ondemand::object object, Checksum &sum) {
    sum.event(Event::object);
    for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        sum.string(key.data(), key.size());
        walk(field.value(), sum);
    }
    sum.event(Event::object_end);
}

void walk_array(ondemand::array array, Checksum &sum) {
    sum.event(Event::array);
    for (auto item : array) {
        walk(item.value(), sum);
    }
    sum.event(Event::array_end);
}

// A value, or a whole document, which has the same accessors.
template <class Value>
void walk_scalar_or_container(Value &value, Checksum &sum) {
    switch (value.type()) {
    case ondemand::json_type::object:
        walk_object(value.get_object(), sum);
        break;
    case ondemand::json_type::array:
        walk_array(value.get_array(), sum);
        break;
    case ondemand::json_type::string: {
        const std::string_view text = value.get_string();
        sum.string(text.data(), text.size());
        break;
    }
    case ondemand::json_type::number:
        sum.number(value.get_double());
        break;
    case ondemand::json_type::boolean:
        sum.event(bool(value.get_bool()) ? Event::true_value : Event::false_value);
        break;
    case ondemand::json_type::null:
        if (!bool(value.is_null())) {
            parse_failed("simdjson On-Demand", "bad null");
        }
        sum.event(Event::null_value);
        break;
    }
}

void walk(ondemand::value value, Checksum &sum) { walk_scalar_or_container(value, sum); }

std::string version() {
    return std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
           std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
           std::to_string(simdjson::SIMDJSON_VERSION_REVISION);
}

class SimdjsonOndemand final : public Parser {
public:
    // parse_many and iterate_many run stage 1 on a thread of their own.
    bool starts_threads(Layout layout) const override { return layout == Layout::sequence; }
    std::string name() const override {
        return "simdjson " + version() + " On-Demand (" +
               TARNEL_BENCH_EXPANDED_TEXT(SIMDJSON_BUILTIN_IMPLEMENTATION) + ", " +
               TARNEL_BENCH_MARCH + ")";
    }

    std::uint64_t parse(Text text, Layout layout) override {
        Checksum sum;
        try {
            if (layout == Layout::document) {
                ondemand::document document =
                    parser_.iterate(text.data, text.size, text.size + input_padding);
                walk_scalar_or_container(document, sum);
                // Past the last value the location is out of bounds.
                if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
                    parse_failed("simdjson On-Demand", "trailing content");
                }
                return sum.value();
            }
            ondemand::document_stream stream =
                parser_.iterate_many(text.data, text.size, ondemand::DEFAULT_BATCH_SIZE);
            for (auto &&result : stream) {
                ondemand::document_reference document;
                if (const auto error = std::move(result).get(document)) {
                    parse_failed("simdjson On-Demand", simdjson::error_message(error));
                }
                walk_scalar_or_container(document, sum);
            }
            if (stream.truncated_bytes() != 0) {
                parse_failed("simdjson On-Demand", "truncated input");
            }
        } catch (const simdjson::simdjson_error &error) {
            parse_failed("simdjson On-Demand", error.what());
        }
        return sum.value();
    }

private:
    ondemand::parser parser_;
};

} // namespace

std::unique_ptr<Parser> make_simdjson_ondemand_parser() {
    return std::make_unique<SimdjsonOndemand>();
}

} // namespace bench
