/*
 * The public header as a C11 caller sees it: the records' fields in their
 * order and with their types, the constants, the function types, and a
 * record written by the library (built as C++) read back from C at the
 * offsets that C computes.
 */
#include <tarnel.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Holds only when the first field starts at a strictly lower offset than the second, so padding
   between them is allowed. Both names are turned into text for the message, so a failed build
   names the pair that is out of order. */
#define FIELD_BEFORE(type, first, second)                                                          \
    _Static_assert(offsetof(type, first) < offsetof(type, second), #first " before " #second)

/* The controlling expression of _Generic is not evaluated, so the null pointer is never
   dereferenced. No conversion is applied to make a type fit: an int field checked against int64_t
   falls to default, gives 0 and stops the build. */
#define FIELD_TYPE(type, field, expected)                                                          \
    _Static_assert(_Generic(((type *)0)->field, expected : 1, default : 0), #field " type")

/* Each line compares two neighbours, and together they fix the whole order from lineno to message.
   A field added to the record needs its own link in this chain and a type line below. */
FIELD_BEFORE(json_parser, lineno, stack);
FIELD_BEFORE(json_parser, stack, stack_top);
FIELD_BEFORE(json_parser, stack_top, stack_capacity);
FIELD_BEFORE(json_parser, stack_capacity, pending);
FIELD_BEFORE(json_parser, pending, flags);
FIELD_BEFORE(json_parser, flags, text);
FIELD_BEFORE(json_parser, text, text_length);
FIELD_BEFORE(json_parser, text_length, text_capacity);
FIELD_BEFORE(json_parser, text_capacity, value_count);
FIELD_BEFORE(json_parser, value_count, input);
FIELD_BEFORE(json_parser, input, memory);
FIELD_BEFORE(json_parser, memory, message);
/* Anchors the chain: the lines above compare fields only with each other, and this one ties the
   first to the start of the record. */
_Static_assert(offsetof(json_parser, lineno) == 0, "lineno first");

FIELD_TYPE(json_parser, lineno, size_t);
FIELD_TYPE(json_parser, stack, json_frame *);
FIELD_TYPE(json_parser, stack_top, size_t);
FIELD_TYPE(json_parser, stack_capacity, size_t);
FIELD_TYPE(json_parser, pending, json_token);
FIELD_TYPE(json_parser, flags, uint32_t);
FIELD_TYPE(json_parser, text, char *);
FIELD_TYPE(json_parser, text_length, size_t);
FIELD_TYPE(json_parser, text_capacity, size_t);
FIELD_TYPE(json_parser, value_count, size_t);
FIELD_TYPE(json_parser, input, json_input);
FIELD_TYPE(json_parser, memory, json_memory_funcs);
/* An array turns into a pointer inside _Generic, which would lose its length, so message is
   checked by size instead of through FIELD_TYPE. */
_Static_assert(sizeof(((json_parser *)0)->message) == JSON_MESSAGE_SIZE, "message size");

FIELD_BEFORE(json_frame, kind, count);
FIELD_TYPE(json_frame, kind, json_token);
FIELD_TYPE(json_frame, count, int64_t);
/* The compiler chooses the integer type behind an enum. The library and its C callers must agree
   on the size, because json_token is stored inside both json_frame and json_parser. */
_Static_assert(sizeof(json_token) == sizeof(int), "json_token is int-sized");

/* The reader functions in json_input take the input record itself, unlike the user callbacks
   further down, which take only the caller's void pointer. */
typedef int (*byte_fn)(json_input *);
FIELD_BEFORE(json_input, get, peek);
FIELD_BEFORE(json_input, peek, position);
FIELD_BEFORE(json_input, position, source);
FIELD_TYPE(json_input, get, byte_fn);
FIELD_TYPE(json_input, peek, byte_fn);
FIELD_TYPE(json_input, position, size_t);
/* Each alternative of the union starts with its pointer. */
_Static_assert(offsetof(json_input, source.buffer) == offsetof(json_input, source), "buffer");
_Static_assert(offsetof(json_input, source.stream) == offsetof(json_input, source), "stream");
_Static_assert(offsetof(json_input, source.user) == offsetof(json_input, source), "user");
/* Order is checked only within one alternative: buffer goes with length, and user with its two
   callbacks. Members of different alternatives share storage, so their relative order means
   nothing. */
FIELD_BEFORE(json_input, source.buffer, source.length);
FIELD_BEFORE(json_input, source.user, source.user_get);
FIELD_BEFORE(json_input, source.user_get, source.user_peek);
FIELD_TYPE(json_input, source.buffer, const unsigned char *);
FIELD_TYPE(json_input, source.length, size_t);
FIELD_TYPE(json_input, source.stream, FILE *);
FIELD_TYPE(json_input, source.user, void *);
FIELD_TYPE(json_input, source.user_get, json_user_get_fn);
FIELD_TYPE(json_input, source.user_peek, json_user_peek_fn);

typedef void *(*malloc_type)(size_t);
typedef void *(*realloc_type)(void *, size_t);
typedef void (*free_type)(void *);
FIELD_BEFORE(json_memory_funcs, malloc_fn, realloc_fn);
FIELD_BEFORE(json_memory_funcs, realloc_fn, free_fn);
FIELD_TYPE(json_memory_funcs, malloc_fn, malloc_type);
FIELD_TYPE(json_memory_funcs, realloc_fn, realloc_type);
FIELD_TYPE(json_memory_funcs, free_fn, free_type);

_Static_assert(_Generic((json_user_get_fn)0, int (*)(void *) : 1, default : 0), "get callback");
_Static_assert(_Generic((json_user_peek_fn)0, int (*)(void *) : 1, default : 0), "peek callback");

/* These values are compiled into callers, and JSON_MESSAGE_SIZE also sets the size of the record,
   so changing one means rebuilding everything that uses the header. */
_Static_assert(JSON_MESSAGE_SIZE == 128, "JSON_MESSAGE_SIZE");
_Static_assert(JSON_TEXT_INITIAL == 1024, "JSON_TEXT_INITIAL");
_Static_assert(JSON_STACK_STEP == 4, "JSON_STACK_STEP");
/* The two flags are separate bits, so one flags word can hold both at once, as 1 | 2 == 3. */
_Static_assert(JSON_STATE_FAILED == 1 && JSON_STATE_STREAMING == 2, "flags");
/* Numbering starts at 1, which leaves 0 free to mean that no token is waiting in pending. */
_Static_assert(JSON_TOK_ERROR == 1 && JSON_TOK_DONE == 2 && JSON_TOK_OBJECT == 3 &&
                   JSON_TOK_OBJECT_END == 4 && JSON_TOK_ARRAY == 5 && JSON_TOK_ARRAY_END == 6 &&
                   JSON_TOK_STRING == 7 && JSON_TOK_NUMBER == 8 && JSON_TOK_TRUE == 9 &&
                   JSON_TOK_FALSE == 10 && JSON_TOK_NULL == 11,
               "token values");

static int failures;

/* A failed check is reported and counted but does not stop the run, so one early fault can produce
   several messages. main turns the count into the exit status. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "header_c: %s\n", what);
        ++failures;
    }
}

/* Every exported function, with the type a C caller expects of it: the
   initializer does not compile when a declaration differs. */
static const struct {
    /* Members are matched to the initializer by position, so both lists must keep the same order.
       Swapping two functions of the same type, such as json_close and json_reset, would still
       compile. */
    void (*open_buffer)(json_parser *, const void *, size_t);
    void (*open_string)(json_parser *, const char *);
    void (*open_stream)(json_parser *, FILE *);
    void (*open_user)(json_parser *, json_user_get_fn, json_user_peek_fn, void *);
    void (*close)(json_parser *);
    void (*reset)(json_parser *);
    void (*set_allocator)(json_parser *, const json_memory_funcs *);
    void (*set_streaming)(json_parser *, bool);
    json_token (*next)(json_parser *);
    json_token (*peek)(json_parser *);
    bool (*isspace)(int);
    const char *(*get_string)(const json_parser *, size_t *);
    double (*get_number)(const json_parser *);
    const char *(*get_error)(const json_parser *);
    size_t (*get_lineno)(const json_parser *);
    size_t (*get_position)(const json_parser *);
    json_token (*get_context)(const json_parser *, size_t *);
    size_t (*get_depth)(const json_parser *);
    json_token (*skip)(json_parser *);
    json_token (*skip_until)(json_parser *, json_token);
    int (*source_get)(json_parser *);
    int (*source_peek)(json_parser *);
} api = {json_open_buffer,  json_open_string,   json_open_stream,   json_open_user, json_close,
         json_reset,        json_set_allocator, json_set_streaming, json_next,      json_peek,
         json_isspace,      json_get_string,    json_get_number,    json_get_error, json_get_lineno,
         json_get_position, json_get_context,   json_get_depth,     json_skip,      json_skip_until,
         json_source_get,   json_source_peek};

/* Together with user_peek this supplies addresses of the right type for the callback check; no
   token is requested from that source. */
static int user_get(void *user) {
    (void)user;
    return -1;
}

static int user_peek(void *user) {
    (void)user;
    return -1;
}

/* The library writes the record; C reads it at its own offsets. */
static void check_record(void) {
    static const char text[] = "{\"ab\":[12,true]}";
    json_parser parser;
    /* Fills the record with a nonzero pattern, so the checks after opening pass only if
       json_open_buffer sets those fields itself and does not rely on zeroed memory. */
    memset(&parser, 0xA5, sizeof parser);
    /* Subtracting 1 leaves out the terminating null, so the length given is the 16 bytes of the
       document. */
    json_open_buffer(&parser, text, sizeof text - 1);
    check(parser.lineno == 1, "lineno after open");
    check(parser.stack == NULL && parser.stack_capacity == 0, "stack after open");
    /* stack_top is the index of the top frame, not a count. SIZE_MAX marks the empty stack, and
       adding 1 wraps it to 0 for the first frame. */
    check(parser.stack_top == SIZE_MAX, "stack_top after open");
    check(parser.pending == 0, "pending after open");
    check(parser.flags == JSON_STATE_STREAMING, "flags after open");
    check(parser.text == NULL && parser.text_length == 0 && parser.text_capacity == 0,
          "text after open");
    check(parser.value_count == 0, "value_count after open");
    check(parser.input.position == 0, "position after open");
    /* The record keeps the caller's pointer and makes no copy, so the bytes must stay valid while
       tokens are read. */
    check(parser.input.source.buffer == (const unsigned char *)text, "buffer after open");
    check(parser.input.source.length == sizeof text - 1, "length after open");
    check(parser.memory.malloc_fn == malloc && parser.memory.realloc_fn == realloc &&
              parser.memory.free_fn == free,
          "memory after open");
    check(parser.message[0] == '\0', "message after open");

    check(json_next(&parser) == JSON_TOK_OBJECT, "first token");
    check(json_next(&parser) == JSON_TOK_STRING, "member name");
    check(parser.stack_top == 0 && parser.stack_capacity == JSON_STACK_STEP, "one frame");
    check(parser.stack[0].kind == JSON_TOK_OBJECT && parser.stack[0].count == 1, "object frame");
    /* The length includes the terminating null: two letters plus one gives 3. */
    check(parser.text_length == 3 && strcmp(parser.text, "ab") == 0, "member name text");
    check(parser.text_capacity == JSON_TEXT_INITIAL, "text capacity");
    /* Peeking parks the token in pending, and the following json_next hands over that same token
       and sets pending back to 0. The && guarantees that the field is read after the call. */
    check(json_peek(&parser) == JSON_TOK_ARRAY && parser.pending == JSON_TOK_ARRAY, "pending");
    check(json_next(&parser) == JSON_TOK_ARRAY && parser.pending == 0, "pending taken");
    check(json_next(&parser) == JSON_TOK_NUMBER && json_get_number(&parser) == 12.0, "number");
    check(parser.stack[1].kind == JSON_TOK_ARRAY && parser.stack[1].count == 1, "array frame");
    /* The object's count was 1 after the member name and is 2 once its value has begun, so names
       and values are counted separately. */
    check(parser.stack[0].count == 2, "colon counted");
    /* The number ends at offset 9, with the comma seen but not consumed. The four values so far
       are the object, the name, the array and 12. */
    check(parser.input.position == 9 && parser.value_count == 4, "position and values");
    check(json_next(&parser) == JSON_TOK_TRUE && json_next(&parser) == JSON_TOK_ARRAY_END &&
              json_next(&parser) == JSON_TOK_OBJECT_END && json_next(&parser) == JSON_TOK_DONE,
          "the rest of the tokens");
    /* Streaming was the only flag set on opening, so clearing it leaves 0, which also shows that
       reading the valid document set no failure flag. */
    json_set_streaming(&parser, false);
    check(parser.flags == 0, "streaming off");
    json_close(&parser);

    json_open_string(&parser, "]");
    check(json_next(&parser) == JSON_TOK_ERROR, "error token");
    /* Tests the single bit, since other flags may be set alongside it. */
    check((parser.flags & JSON_STATE_FAILED) != 0, "failed flag");
    /* The returned error text is the array inside the record, so it lasts no longer than the
       record and is overwritten along with it. */
    check(json_get_error(&parser) == parser.message &&
              strcmp(parser.message, "unexpected byte ']' in value") == 0,
          "message");
    json_close(&parser);

    /* The parser's own address serves merely as a recognizable user pointer to compare afterwards. */
    json_open_user(&parser, user_get, user_peek, &parser);
    check(parser.input.source.user == &parser && parser.input.source.user_get == user_get &&
              parser.input.source.user_peek == user_peek,
          "callback source");
    json_close(&parser);

    /* Only the stored pointer is compared; no token is requested, so the test does not wait for
       input. */
    json_open_stream(&parser, stdin);
    check(parser.input.source.stream == stdin, "stream source");
    json_close(&parser);
}

int main(void) {
    /* JSON whitespace is narrower than that of the C library's isspace: form feed is rejected here
       although C accepts it. */
    check(api.isspace(' ') && !api.isspace('\f'), "json_isspace");
    check_record();
    if (failures != 0) {
        fprintf(stderr, "header_c: %d checks failed\n", failures);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
