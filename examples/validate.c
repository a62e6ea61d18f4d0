/* Validates the JSON on standard input, a sequence of values (NDJSON or
   concatenated JSON): exit status 0 if it is valid, 1 with the line and
   message of the first error if not. */
#include <tarnel.h>

#include <stdio.h>

int main(void) {
    json_parser parser;
    json_open_stream(&parser, stdin);
    int status = 0;
    for (;;) {
        json_token kind = json_next(&parser);
        if (kind == JSON_TOK_ERROR) {
            fprintf(stderr, "line %zu: %s\n", json_get_lineno(&parser), json_get_error(&parser));
            status = 1;
            break;
        }
        if (kind == JSON_TOK_DONE) {
            /* The end of a value, or of the input: look at what follows. */
            if (json_source_peek(&parser) == -1) {
                break;
            }
            json_reset(&parser);
        }
    }
    json_close(&parser);
    return status;
}
