/* Prints one member of every object of an NDJSON stream on standard input:
   print_member NAME prints the value of NAME (strings and numbers as their
   text), one line per object that has it. Everything else is skipped
   unread with json_skip. */
#include <tarnel.h>

#include <stdio.h>
#include <string.h>

/* True if the member name just read equals name, NUL bytes and all. */
static int is_member(json_parser *parser, const char *name) {
    size_t length = 0;
    const char *text = json_get_string(parser, &length);
    return length == strlen(name) + 1 && memcmp(text, name, length) == 0;
}

static void print_value(json_parser *parser, json_token kind) {
    size_t length = 0;
    const char *text = json_get_string(parser, &length);
    switch (kind) {
    case JSON_TOK_STRING:
    case JSON_TOK_NUMBER:
        fwrite(text, 1, length - 1, stdout);
        break;
    case JSON_TOK_TRUE:
        fputs("true", stdout);
        break;
    case JSON_TOK_FALSE:
        fputs("false", stdout);
        break;
    case JSON_TOK_NULL:
        fputs("null", stdout);
        break;
    default:
        break;
    }
    putchar('\n');
}

/* Reads the members of an object whose start was just read, printing the
   one named name; returns JSON_TOK_OBJECT_END, or JSON_TOK_ERROR. */
static json_token print_member(json_parser *parser, const char *name) {
    json_token kind;
    while ((kind = json_next(parser)) == JSON_TOK_STRING) {
        const int wanted = is_member(parser, name);
        kind = json_skip(parser); /* the value, however big */
        if (kind == JSON_TOK_ERROR) {
            return kind;
        }
        if (wanted && kind != JSON_TOK_OBJECT && kind != JSON_TOK_ARRAY) {
            print_value(parser, kind); /* a scalar's text is still there */
        }
    }
    return kind;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s NAME < stream.ndjson\n", argv[0]);
        return 2;
    }
    json_parser parser;
    json_open_stream(&parser, stdin);
    json_token kind;
    while ((kind = json_next(&parser)) != JSON_TOK_ERROR) {
        if (kind == JSON_TOK_DONE) {
            if (json_source_peek(&parser) == -1) {
                break; /* the end of the stream */
            }
            json_reset(&parser);
        } else if (kind == JSON_TOK_OBJECT) {
            kind = print_member(&parser, argv[1]);
        } else if (kind == JSON_TOK_ARRAY) {
            kind = json_skip_until(&parser, JSON_TOK_ARRAY_END); /* not an object */
        }
        if (kind == JSON_TOK_ERROR) {
            break;
        }
    }
    int status = 0;
    if (kind == JSON_TOK_ERROR) {
        fprintf(stderr, "line %zu: %s\n", json_get_lineno(&parser), json_get_error(&parser));
        status = 1;
    }
    json_close(&parser);
    return status;
}
