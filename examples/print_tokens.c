/* Prints the tokens of a JSON file (or standard input), one per line. */
#include <tarnel.h>

#include <stdio.h>

/* Turns each token kind into a fixed label for main's output; a kind outside the listed cases
   falls through to "?", so the result is never null. */
static const char *token_name(json_token kind) {
    switch (kind) {
    case JSON_TOK_ERROR:
        return "error";
    case JSON_TOK_DONE:
        return "done";
    case JSON_TOK_OBJECT:
        return "{";
    case JSON_TOK_OBJECT_END:
        return "}";
    case JSON_TOK_ARRAY:
        return "[";
    case JSON_TOK_ARRAY_END:
        return "]";
    case JSON_TOK_STRING:
        return "string";
    case JSON_TOK_NUMBER:
        return "number";
    case JSON_TOK_TRUE:
        return "true";
    case JSON_TOK_FALSE:
        return "false";
    case JSON_TOK_NULL:
        return "null";
    }
    return "?";
}

int main(int argc, char **argv) {
    FILE *file = argc > 1 ? fopen(argv[1], "rb") : stdin;
    /* Null can only come from a failed fopen here, so argv[1] is present for perror. */
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    json_parser parser;
    json_open_stream(&parser, file);
    /* json_open_stream leaves streaming on; with it off the input is one document, so the first
       JSON_TOK_DONE ends the loop and no json_reset is needed. */
    json_set_streaming(&parser, false);
    int status = 0;
    for (;;) {
        json_token kind = json_next(&parser);
        if (kind == JSON_TOK_DONE) {
            break;
        }
        if (kind == JSON_TOK_ERROR) {
            fprintf(stderr, "%s:%zu: %s (byte %zu)\n", argc > 1 ? argv[1] : "-",
                    json_get_lineno(&parser), json_get_error(&parser), json_get_position(&parser));
            status = 1;
            break;
        }
        /* An opening bracket has already raised the depth: it stands at its container's. */
        size_t depth = json_get_depth(&parser);
        if (kind == JSON_TOK_OBJECT || kind == JSON_TOK_ARRAY) {
            --depth;
        }
        /* The empty string is padded to two columns per level: in [1] the bracket has depth 1,
           lowered to 0, and the number keeps 1 and gets two spaces. The width argument of %*s must
           be an int. */
        printf("%*s%s", (int)(2 * depth), "", token_name(kind));
        if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
            printf(" %s", json_get_string(&parser, NULL));
        }
        printf("\n");
    }
    json_close(&parser);
    /* Only a file opened here is closed, after the parser that reads from it. */
    if (file != stdin) {
        fclose(file);
    }
    return status;
}
