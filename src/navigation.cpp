// Depth and context of the container stack, and skipping whole values.
#include "internal.hpp"

using namespace tarnel;

namespace {

bool ends_skip(json_token kind) { return kind == JSON_TOK_ERROR || kind == JSON_TOK_DONE; }

} // namespace

extern "C" {

std::size_t json_get_depth(const json_parser *parser) { return parser->stack_top + 1; }

json_token json_get_context(const json_parser *parser, std::size_t *count) {
    if (parser->stack_top == no_frame) {
        return JSON_TOK_DONE;
    }
    const json_frame &frame = parser->stack[parser->stack_top];
    if (count != nullptr) {
        *count = static_cast<std::size_t>(frame.count);
    }
    return frame.kind;
}

json_token json_skip(json_parser *parser) {
    const json_token first = json_next(parser);
    if (first != JSON_TOK_ARRAY && first != JSON_TOK_OBJECT) {
        return first; // a scalar, a container's end, JSON_TOK_DONE or JSON_TOK_ERROR
    }
    return skip_values(parser, first, true, no_token);
}

json_token json_skip_until(json_parser *parser, json_token kind) {
    const json_token first = json_next(parser);
    if (ends_skip(first)) {
        return first;
    }
    return skip_values(parser, first, false, kind);
}

} // extern "C"
