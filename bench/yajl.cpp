// yajl 2 with its callbacks: strings decoded and UTF-8 validated by yajl,
// numbers taken as text (yajl_number) and converted correctly rounded here.
#include "bench.hpp"

extern "C" {
#include <yajl/yajl_parse.h>
#include <yajl/yajl_version.h>
}

namespace bench {
namespace {

Checksum &sum_of(void *context) { return *static_cast<Checksum *>(context); }

int on_event(void *context, Event kind) {
    sum_of(context).event(kind);
    return 1;
}

int on_null(void *context) { return on_event(context, Event::null_value); }
int on_boolean(void *context, int value) {
    return on_event(context, value != 0 ? Event::true_value : Event::false_value);
}
int on_number(void *context, const char *text, std::size_t length) {
    sum_of(context).number(number_from_text(text, length));
    return 1;
}
int on_string(void *context, const unsigned char *text, std::size_t length) {
    sum_of(context).string(reinterpret_cast<const char *>(text), length);
    return 1;
}
int on_start_map(void *context) { return on_event(context, Event::object); }
int on_end_map(void *context) { return on_event(context, Event::object_end); }
int on_start_array(void *context) { return on_event(context, Event::array); }
int on_end_array(void *context) { return on_event(context, Event::array_end); }

// In yajl_callbacks order; with yajl_number set, yajl never calls the
// integer and double callbacks.
const yajl_callbacks callbacks = {
    on_null,        // yajl_null
    on_boolean,     // yajl_boolean
    nullptr,        // yajl_integer
    nullptr,        // yajl_double
    on_number,      // yajl_number
    on_string,      // yajl_string
    on_start_map,   // yajl_start_map
    on_string,      // yajl_map_key
    on_end_map,     // yajl_end_map
    on_start_array, // yajl_start_array
    on_end_array,   // yajl_end_array
};

[[noreturn]] void fail(yajl_handle handle, const Text &text) {
    unsigned char *message =
        yajl_get_error(handle, 1, reinterpret_cast<const unsigned char *>(text.data), text.size);
    const std::string what(reinterpret_cast<const char *>(message));
    yajl_free_error(handle, message);
    yajl_free(handle);
    parse_failed("yajl", what);
}

class Yajl final : public Parser {
public:
    std::string name() const override {
        return "yajl " + std::to_string(YAJL_MAJOR) + "." + std::to_string(YAJL_MINOR) + "." +
               std::to_string(YAJL_MICRO);
    }

    // A yajl handle cannot be reset, so each parse allocates its own.
    std::uint64_t parse(Text text, Layout layout) override {
        Checksum sum;
        yajl_handle handle = yajl_alloc(&callbacks, nullptr, &sum);
        if (handle == nullptr) {
            parse_failed("yajl", "yajl_alloc failed");
        }
        if (layout == Layout::sequence) {
            yajl_config(handle, yajl_allow_multiple_values, 1);
        }
        if (yajl_parse(handle, reinterpret_cast<const unsigned char *>(text.data), text.size) !=
                yajl_status_ok ||
            yajl_complete_parse(handle) != yajl_status_ok) {
            fail(handle, text);
        }
        yajl_free(handle);
        return sum.value();
    }
};

} // namespace

std::unique_ptr<Parser> make_yajl_parser() { return std::make_unique<Yajl>(); }

} // namespace bench
