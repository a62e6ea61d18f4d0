/* Counts the top-level values of an NDJSON stream (or of concatenated JSON)
   read from a file or standard input. */
#include <tarnel.h>

#include <stdio.h>

int main(int argc, char **argv) {
    FILE *file = argc > 1 ? fopen(argv[1], "rb") : stdin;
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    json_parser parser;
    json_open_stream(&parser, file); /* streaming is on: one value after another */
    size_t values = 0;
    int status = 0;
    for (;;) {
        /* json_skip reads a whole value and returns its first token; it
           returns JSON_TOK_DONE when no value is left. */
        json_token first = json_skip(&parser);
        if (first == JSON_TOK_DONE) {
            break;
        }
        if (first == JSON_TOK_ERROR) {
            fprintf(stderr, "line %zu: %s\n", json_get_lineno(&parser), json_get_error(&parser));
            status = 1;
            break;
        }
        json_next(&parser);  /* JSON_TOK_DONE: the value is complete */
        json_reset(&parser); /* ready for the next one */
        ++values;
    }
    printf("%zu\n", values);
    json_close(&parser);
    if (file != stdin) {
        fclose(file);
    }
    return status;
}
