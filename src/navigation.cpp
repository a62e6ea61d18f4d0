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
    if (ends_skip(first)) {
        return first;
    }
    // Containers opened during this skip and not yet closed.
    std::size_t arrays = 0;
    std::size_t objects = 0;
    json_token kind = first;
    for (;;) {
        switch (kind) {
        case JSON_TOK_ARRAY:
            ++arrays;
            break;
        case JSON_TOK_ARRAY_END:
            arrays -= arrays != 0 ? 1 : 0;
            break;
        case JSON_TOK_OBJECT:
            ++objects;
            break;
        case JSON_TOK_OBJECT_END:
            objects -= objects != 0 ? 1 : 0;
            break;
        default:
            break;
        }
        if (arrays == 0 && objects == 0) {
            return first;
        }
        kind = json_next(parser);
        if (ends_skip(kind)) {
            return kind;
        }
    }
}

json_token json_skip_until(json_parser *parser, json_token kind) {
    for (;;) {
        const json_token skipped = json_skip(parser);
        if (ends_skip(skipped) || skipped == kind) {
            return skipped;
        }
    }
}

} // extern "C"
