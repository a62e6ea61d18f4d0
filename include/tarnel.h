/*
 * tarnel: an incremental JSON tokenizer with a C interface.
 *
 * The caller owns a json_parser record, opens it over a source (a buffer, a
 * NUL-terminated string, a stdio stream, a pair of callbacks or a block
 * reader) and calls json_next until it returns JSON_TOK_DONE or
 * JSON_TOK_ERROR. The text of the latest string or number stays readable
 * until the next string or number.
 */
#ifndef TARNEL_H
#define TARNEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define TARNEL_API __attribute__((visibility("default")))
#else
#define TARNEL_API
#endif

/* Anonymous structs are standard C11; in C++ every supported compiler takes
   them, and __extension__ keeps -pedantic builds of callers quiet. */
#if defined(__cplusplus) && (defined(__GNUC__) || defined(__clang__))
#define TARNEL_ANONYMOUS __extension__
#else
#define TARNEL_ANONYMOUS
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define JSON_MESSAGE_SIZE 128  /* bytes of the error message, NUL included */
#define JSON_TEXT_INITIAL 1024 /* first size of the token text buffer */
#define JSON_STACK_STEP 4      /* frames of the first container stack */

#define JSON_STATE_FAILED 1u    /* flags: an error has been recorded */
#define JSON_STATE_STREAMING 2u /* flags: a sequence of top-level values */

/* Token kinds. 0 is never returned; it marks an empty look-ahead slot. */
typedef enum json_token {
    JSON_TOK_ERROR = 1,
    JSON_TOK_DONE = 2,
    JSON_TOK_OBJECT = 3,
    JSON_TOK_OBJECT_END = 4,
    JSON_TOK_ARRAY = 5,
    JSON_TOK_ARRAY_END = 6,
    JSON_TOK_STRING = 7,
    JSON_TOK_NUMBER = 8,
    JSON_TOK_TRUE = 9,
    JSON_TOK_FALSE = 10,
    JSON_TOK_NULL = 11
} json_token;

/* One open container: its kind and the elements, or names and colons, seen. */
typedef struct json_frame {
    json_token kind;
    int64_t count;
} json_frame;

/* Callbacks of a callback source: consume the next byte (0-255, or -1 at the
   end), and return what the next get would give without consuming it. */
typedef int (*json_user_get_fn)(void *user);
typedef int (*json_user_peek_fn)(void *user);

/* Read function of a block reader: fills up to size bytes of buffer and
   returns how many it filled, 0 at the end of input, or a negative value on
   an error, as read(2) and zlib's gzread do. */
typedef ptrdiff_t (*json_read_fn)(void *user, void *buffer, size_t size);

/* A block reader: the caller's read function and a window buffer that it
   fills. The caller owns the record and the window, json_open_reader fills
   the record in, and both must outlive the parser's use of them. The parser
   reads the window that the record points at after each read, so a read
   function may instead fill another buffer of the same size and point
   window at it: two buffers filled in turn, one while the other is read,
   need no copy. The buffer it leaves is the read function's again. */
typedef struct json_reader {
    json_read_fn read; /* called with user, the window and its size */
    void *user;
    unsigned char *window; /* the caller's buffer */
    size_t size;           /* its size in bytes, at least 1 */
    size_t next;           /* index in window of the next byte */
    size_t end;            /* bytes of window filled by the last read */
    ptrdiff_t last_read;   /* what read returned last, 0 before the first */
    bool ended;            /* read gave no bytes (last_read 0: the end;
                              negative, or more than size: an error) and is
                              not called again */
} json_reader;

/* The byte source of a parser. */
typedef struct json_input {
    int (*get)(struct json_input *input);  /* consume a byte, or -1 */
    int (*peek)(struct json_input *input); /* look at the next byte, or -1 */
    size_t position;                       /* bytes consumed through get */
    union {
        TARNEL_ANONYMOUS struct {
            const unsigned char *buffer;
            size_t length;
        };
        TARNEL_ANONYMOUS struct { FILE *stream; };
        TARNEL_ANONYMOUS struct {
            void *user;
            json_user_get_fn user_get;
            json_user_peek_fn user_peek;
        };
    } source;
} json_input;

/* Memory functions with the contracts of malloc, realloc and free;
   realloc_fn must accept a null block and free_fn a null pointer. */
typedef struct json_memory_funcs {
    void *(*malloc_fn)(size_t size);
    void *(*realloc_fn)(void *block, size_t size);
    void (*free_fn)(void *block);
} json_memory_funcs;

/* The whole state of one parser, stored by the caller. */
typedef struct json_parser {
    size_t lineno;         /* current line, from 1 */
    json_frame *stack;     /* open containers, outermost first */
    size_t stack_top;      /* innermost frame; all bits set when none */
    size_t stack_capacity; /* frames allocated */
    json_token pending;    /* token taken ahead by json_peek, or 0 */
    uint32_t flags;        /* JSON_STATE_FAILED, JSON_STATE_STREAMING */
    char *text;            /* text of the last string or number */
    size_t text_length;    /* bytes used in text, the final NUL included */
    size_t text_capacity;  /* bytes allocated for text */
    size_t value_count;    /* values begun since the open or json_reset */
    json_input input;
    json_memory_funcs memory;
    char message[JSON_MESSAGE_SIZE]; /* the first error, NUL-terminated */
} json_parser;

/* Opening and closing. An open allocates nothing and cannot fail; close a
   parser before opening it again. */

/* Opens over length bytes read in place; they must outlive the parser. */
TARNEL_API void json_open_buffer(json_parser *parser, const void *buffer, size_t length);
/* Opens over a NUL-terminated string (the NUL is not read). */
TARNEL_API void json_open_string(json_parser *parser, const char *string);
/* Opens over a stdio stream, which stays the caller's. Each call that reads
   it holds its lock (flockfile) where the C library's own calls would: not
   in a process that never had a second thread, nor on a stream whose
   locking the caller took over (__fsetlocking, FSETLOCKING_BYCALLER). */
TARNEL_API void json_open_stream(json_parser *parser, FILE *stream);
/* Opens over a pair of callbacks; user is passed to both. */
TARNEL_API void json_open_user(json_parser *parser, json_user_get_fn get, json_user_peek_fn peek,
                               void *user);
/* Opens over a block reader: reader is filled in, and read(user, window,
   size) refills the window whenever the parser has read it all. A failed
   read ends in JSON_TOK_ERROR with the message "read error". */
TARNEL_API void json_open_reader(json_parser *parser, json_reader *reader, json_read_fn read,
                                 void *user, void *window, size_t size);
/* Frees the parser's container stack and token text. */
TARNEL_API void json_close(json_parser *parser);
/* Readies the parser for the next top-level value and clears the error. */
TARNEL_API void json_reset(json_parser *parser);
/* Replaces the memory functions; call right after the open. */
TARNEL_API void json_set_allocator(json_parser *parser, const json_memory_funcs *memory);
/* Streaming on (the default): a sequence of top-level values, each ending in
   JSON_TOK_DONE. Off: exactly one value, then only whitespace. */
TARNEL_API void json_set_streaming(json_parser *parser, bool streaming);

/* Reading tokens. */

/* Reads and returns the next token. */
TARNEL_API json_token json_next(json_parser *parser);
/* Returns the next token without taking it; json_next hands it out. */
TARNEL_API json_token json_peek(json_parser *parser);
/* True for the four JSON whitespace bytes: tab, line feed, return, space. */
TARNEL_API bool json_isspace(int c);

/* Reading tokens in batches. */

/* One token of a batch, in an array that the caller owns. */
typedef struct json_batch_token {
    json_token kind;  /* the token, as json_next would have returned it */
    bool name;        /* a string that is a member name, not a value */
    const char *text; /* a string's or number's text, else null; not NUL-terminated */
    size_t length;    /* bytes of text, any NUL from \u0000 included */
} json_batch_token;

/* Reads up to capacity tokens into tokens and returns how many it stored
   (0 only for a capacity of 0): the tokens that json_next would have
   returned one by one, ending after JSON_TOK_DONE or JSON_TOK_ERROR, which
   is then the last stored. A token taken ahead by json_peek comes first.
   Afterwards the parser is exactly as after those calls of json_next (its
   token text may have grown larger): json_get_string and json_get_number
   give the last string or number (or the text a failed one left), and
   json_next, json_peek, json_skip, json_reset and raw source access go on
   from there.
   Texts: over a buffer or string source, a number and a string without
   escapes point into the caller's bytes and stay valid as long as those
   bytes do. Every other text is kept in the parser's token text, which
   grows to hold the batch's texts, and stays valid until the next call on
   this parser that reads a token (json_next, json_peek, json_skip,
   json_skip_until, json_next_batch) or json_close. */
TARNEL_API size_t json_next_batch(json_parser *parser, json_batch_token *tokens, size_t capacity);

/* Token text and state. */

/* Text of the last string or number, NUL-terminated; *length (if given)
   counts the bytes with the final NUL, and any NUL from \u0000 inside. */
TARNEL_API const char *json_get_string(const json_parser *parser, size_t *length);
#if (defined(__GNUC__) || defined(__clang__)) && !defined(TARNEL_BUILDING_LIBRARY)
/* The same, inlined into every call: two loads from the record, where a call
   costs more than they do, once a string. No copy is compiled out of line
   from here: the function's address is the library's own definition. */
extern __inline__ __attribute__((__gnu_inline__, __always_inline__)) const char *
json_get_string(const json_parser *parser, size_t *length) {
    if (length != NULL) {
        *length = parser->text == NULL ? 0 : parser->text_length;
    }
    return parser->text == NULL ? "" : parser->text;
}
#endif
/* Value of the last number (or string) text, as strtod in the "C" locale. */
TARNEL_API double json_get_number(const json_parser *parser);
/* Value of the length bytes at text, exactly as json_get_number gives it for
   a token with that text (a batch token's text, say); reads no byte past
   them and allocates nothing. */
TARNEL_API double json_parse_number(const char *text, size_t length);
/* The first error's message, or null while no error is recorded. */
TARNEL_API const char *json_get_error(const json_parser *parser);
/* Current line, from 1. */
TARNEL_API size_t json_get_lineno(const json_parser *parser);
/* Bytes consumed from the source since the open. */
TARNEL_API size_t json_get_position(const json_parser *parser);

/* Navigation. */

/* Kind of the innermost open container, its count stored through count if
   not null; JSON_TOK_DONE when none is open. */
TARNEL_API json_token json_get_context(const json_parser *parser, size_t *count);
/* Number of open containers. */
TARNEL_API size_t json_get_depth(const json_parser *parser);
/* Skips the next value (or token, if it starts none) and returns its first
   token's kind; JSON_TOK_ERROR or JSON_TOK_DONE when one arrives first. */
TARNEL_API json_token json_skip(json_parser *parser);
/* Skips values until one that begins with kind has been passed over. */
TARNEL_API json_token json_skip_until(json_parser *parser, json_token kind);

/* Raw source access, e.g. between two top-level values. */

/* Consumes the next byte of the source (a line feed counts a line), or -1. */
TARNEL_API int json_source_get(json_parser *parser);
/* Looks at the next byte of the source, or -1. */
TARNEL_API int json_source_peek(json_parser *parser);

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_H */
