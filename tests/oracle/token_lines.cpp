// Reads cases from standard input, each a 4-byte little-endian length and
// that many bytes, and prints one line per case, readings of the case over a
// buffer separated by tabs:
// - as one document with json_next, the same with json_next_batch, as a
//   sequence of values (values_in_sequence), and passed over with json_skip
//   as one document and as a sequence (skipped). A document's reading is
//   "ERR" where the case is not one JSON text, else "OK" and its tokens, each
//   followed by a space: { } [ ] for the brackets, t f z for true, false and
//   null, s:HEX for a string's bytes (k:HEX for a member name, which only a
//   batch tells) and n:HEX-FLOAT for a number's double;
// - traced with json_next, as a document and as a sequence (traced): each
//   token with its text and the state after it (state_word);
// - where the batch and the two skips stopped: their last token's trace
//   word, with the message of an error;
// - a sequence read with every reading call mixed (mixed);
// - the calls that the two traces make of a callback source (calls_made);
// - the document through the C++ wrapper, one by one and in batches
//   (wrapper_tokens), in the forms of the first two readings.
#include <tarnel.h>
#include <tarnel.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void add_hex(std::string &line, const char *bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
}

void add_bytes(std::string &line, const char *bytes, std::size_t length, bool name = false) {
    line += name ? "k:" : "s:";
    add_hex(line, bytes, length);
    line += ' ';
}

void add_number(std::string &line, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "n:%a ", value);
    line += text;
}

// The mark of a token without text.
const char *mark_of(json_token kind) {
    switch (kind) {
    case JSON_TOK_OBJECT:
        return "{ ";
    case JSON_TOK_OBJECT_END:
        return "} ";
    case JSON_TOK_ARRAY:
        return "[ ";
    case JSON_TOK_ARRAY_END:
        return "] ";
    case JSON_TOK_TRUE:
        return "t ";
    case JSON_TOK_FALSE:
        return "f ";
    case JSON_TOK_NULL:
        return "z ";
    default:
        return "? ";
    }
}

// The token json_next just returned, kind, added to line.
void add_token(std::string &line, json_parser *parser, json_token kind) {
    if (kind == JSON_TOK_STRING) {
        std::size_t length = 0;
        const char *text = json_get_string(parser, &length);
        add_bytes(line, text, length - 1); // the length counts the NUL
    } else if (kind == JSON_TOK_NUMBER) {
        add_number(line, json_get_number(parser));
    } else {
        line += mark_of(kind);
    }
}

// The state after a call: "@" and the position, line and depth, and the
// innermost container's mark and count ("-" where none is open).
std::string state_word(const json_parser *parser) {
    std::size_t count = 0;
    const json_token context = json_get_context(parser, &count);
    const std::string state = "@" + std::to_string(json_get_position(parser)) + ":" +
                              std::to_string(json_get_lineno(parser)) + ":" +
                              std::to_string(json_get_depth(parser)) + ":";
    return state + (context == JSON_TOK_DONE ? "-" : mark_of(context)[0] + std::to_string(count));
}

// A token of a trace: its mark, with a string's bytes, a number's text or an
// error's message in hex, then the state after it.
std::string trace_word(json_parser *parser, json_token kind) {
    std::string word;
    if (kind == JSON_TOK_STRING || kind == JSON_TOK_NUMBER) {
        std::size_t length = 0;
        const char *text = json_get_string(parser, &length);
        word = kind == JSON_TOK_STRING ? "s:" : "n:";
        add_hex(word, text, length - 1);
    } else if (kind == JSON_TOK_ERROR) {
        const char *message = json_get_error(parser);
        word = "ERR:";
        add_hex(word, message, std::strlen(message));
    } else if (kind == JSON_TOK_DONE) {
        word = "DONE";
    } else {
        word = mark_of(kind);
        word.pop_back(); // the mark's space
    }
    return word + state_word(parser);
}

// Every token json_next gives, in trace words, from an open parser that it
// closes: as one document, to its end or error; or as a sequence, json_reset
// after each JSON_TOK_DONE, to an error or a DONE that ends no value.
std::string trace_of(json_parser *parser, bool sequence) {
    json_set_streaming(parser, sequence);
    std::string line;
    bool empty = true;
    for (;;) {
        const json_token kind = json_next(parser);
        line += trace_word(parser, kind);
        if (kind == JSON_TOK_ERROR || (kind == JSON_TOK_DONE && (empty || !sequence))) {
            json_close(parser);
            return line;
        }
        line += ' ';
        empty = kind == JSON_TOK_DONE;
        if (empty) {
            json_reset(parser);
        }
    }
}

std::string traced(const std::vector<char> &bytes, bool sequence) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    return trace_of(&parser, sequence);
}

// CRC-32 as zlib computes it, a byte at a time.
class Crc32 {
public:
    Crc32() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table_[i] = c;
        }
    }
    void add(unsigned char byte) { crc_ = table_[(crc_ ^ byte) & 0xFF] ^ (crc_ >> 8); }
    std::uint32_t value() const { return crc_ ^ 0xFFFFFFFFu; }

private:
    std::uint32_t table_[256];
    std::uint32_t crc_ = 0xFFFFFFFFu;
};

// Callbacks over the case that write down each call, 'g' for get and 'p'
// for peek, into a count and a CRC-32 of the calls in order.
struct CalledBytes {
    explicit CalledBytes(const std::vector<char> &of) : bytes(&of) {}
    const std::vector<char> *bytes;
    std::size_t next = 0;
    std::size_t calls = 0;
    Crc32 crc;

    int byte_at_next(char call) {
        ++calls;
        crc.add(static_cast<unsigned char>(call));
        return next < bytes->size() ? static_cast<unsigned char>((*bytes)[next]) : -1;
    }
    static int get(void *user) {
        auto *self = static_cast<CalledBytes *>(user);
        const int c = self->byte_at_next('g');
        self->next += c != -1 ? 1 : 0;
        return c;
    }
    static int peek(void *user) { return static_cast<CalledBytes *>(user)->byte_at_next('p'); }
};

// The calls that the trace of the case makes of a callback source, as
// "calls:crc"; the trace must be the buffer's, or "differs" is added.
std::string calls_made(const std::vector<char> &bytes, bool sequence, const std::string &trace) {
    CalledBytes source(bytes);
    json_parser parser;
    json_open_user(&parser, CalledBytes::get, CalledBytes::peek, &source);
    const bool same = trace_of(&parser, sequence) == trace;
    return std::to_string(source.calls) + ":" + std::to_string(source.crc.value()) +
           (same ? "" : " differs");
}

// The operations of a mixed reading are drawn from the case's length with
// this generator, which byte_reader.py draws from in the same order.
class Draw {
public:
    explicit Draw(std::size_t length)
        : state_(static_cast<std::uint32_t>(length * 2654435761u) & 0x7FFFFFFFu) {}
    unsigned next() {
        state_ = (state_ * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return state_ >> 16;
    }

private:
    std::uint32_t state_;
};

// What a batch stored: each token's mark, a text in hex after ":", and "k"
// after a member name's; the tokens separated by commas.
std::string batch_words(const json_batch_token *tokens, std::size_t count) {
    std::string words;
    for (std::size_t i = 0; i < count; ++i) {
        const json_batch_token &token = tokens[i];
        if (i != 0) {
            words += ',';
        }
        if (token.kind == JSON_TOK_STRING || token.kind == JSON_TOK_NUMBER) {
            words += token.kind == JSON_TOK_STRING ? "s:" : "n:";
            add_hex(words, token.text, token.length);
            words += token.name ? "k" : "";
        } else if (token.kind == JSON_TOK_DONE || token.kind == JSON_TOK_ERROR) {
            words += token.kind == JSON_TOK_DONE ? "DONE" : "ERR";
        } else {
            words += mark_of(token.kind)[0];
        }
    }
    return words;
}

// The case read as a document or as a sequence of values with every reading
// call mixed: each step, drawn by Draw, is json_next (N), json_peek (P),
// json_skip (S), json_skip_until (U, its kind drawn too), json_next_batch
// (B, of 1 to 6 tokens), json_source_get (G) or json_source_peek (K),
// written as its letter and the trace word of the token it returned (a
// batch: its tokens, a raw access: the byte; then "@" and the state after
// it). The reading ends at an error; a document's at JSON_TOK_DONE, and a
// sequence's at a DONE that ends no value, json_reset coming after any
// other DONE from a step but a peek.
std::string mixed(const std::vector<char> &bytes, bool sequence) {
    static const json_token until_kinds[] = {
        JSON_TOK_ARRAY,  JSON_TOK_ARRAY_END, JSON_TOK_OBJECT, JSON_TOK_OBJECT_END, JSON_TOK_STRING,
        JSON_TOK_NUMBER, JSON_TOK_TRUE,      JSON_TOK_FALSE,  JSON_TOK_NULL};
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, sequence);
    Draw draw(bytes.size());
    std::string line;
    for (;;) {
        const unsigned step = draw.next() % 9;
        json_token kind;
        if (step == 8) {
            // Raw access between any two calls, as a caller that reads a
            // protocol's framing between values makes it.
            const bool get = draw.next() % 2 == 0;
            const int c = get ? json_source_get(&parser) : json_source_peek(&parser);
            line += (get ? "G" : "K") + std::to_string(c) + state_word(&parser) + " ";
            continue;
        }
        if (step == 6) {
            json_batch_token tokens[6];
            const std::size_t count = json_next_batch(&parser, tokens, 1 + draw.next() % 6);
            kind = tokens[count - 1].kind;
            line += "B" + batch_words(tokens, count) + state_word(&parser);
        } else {
            char letter = 'N';
            if (step == 3) {
                kind = json_peek(&parser);
                letter = 'P';
            } else if (step == 4) {
                kind = json_skip(&parser);
                letter = 'S';
            } else if (step == 5) {
                kind = json_skip_until(&parser, until_kinds[draw.next() % 9]);
                letter = 'U';
            } else {
                kind = json_next(&parser);
            }
            line += letter + trace_word(&parser, kind);
            if (letter == 'P') {
                line += ' ';
                continue;
            }
        }
        if (kind == JSON_TOK_ERROR ||
            (kind == JSON_TOK_DONE && (!sequence || parser.value_count == 0))) {
            json_close(&parser);
            return line;
        }
        line += ' ';
        if (kind == JSON_TOK_DONE) {
            json_reset(&parser);
        }
    }
}

std::string tokens_one_by_one(const std::vector<char> &bytes) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, false);
    std::string line = "OK ";
    json_token kind;
    while ((kind = json_next(&parser)) != JSON_TOK_DONE && kind != JSON_TOK_ERROR) {
        add_token(line, &parser, kind);
    }
    json_close(&parser);
    return kind == JSON_TOK_ERROR ? "ERR" : line;
}

// The case as a sequence of values, streaming on, as an NDJSON reader reads
// it: each value's tokens and a "|" at its JSON_TOK_DONE, then json_reset;
// "END" and the values where a DONE comes before any token of a value, "ERR"
// and the values before it at an error.
std::string values_in_sequence(const std::vector<char> &bytes) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, true);
    std::string values;
    std::string value;
    for (;;) {
        const json_token kind = json_next(&parser);
        if (kind == JSON_TOK_ERROR || (kind == JSON_TOK_DONE && value.empty())) {
            json_close(&parser);
            return (kind == JSON_TOK_ERROR ? "ERR " : "END ") + values;
        }
        if (kind == JSON_TOK_DONE) {
            values += value + "| ";
            value.clear();
            json_reset(&parser);
        } else {
            add_token(value, &parser, kind);
        }
    }
}

// The case as one document through the C++ wrapper, in the form of
// tokens_one_by_one: with parser::tokens(), text() and number(), or with
// batched_tokens in batches of 5, whose tokens tell member names.
std::string wrapper_tokens(const std::vector<char> &bytes, bool batched) {
    tarnel::parser parser(bytes.data(), bytes.size());
    parser.set_streaming(false);
    std::string line = "OK ";
    const auto add = [&line](tarnel::token kind, std::string_view text, bool name, double number) {
        if (kind == tarnel::token::string) {
            add_bytes(line, text.data(), text.size(), name);
        } else if (kind == tarnel::token::number) {
            add_number(line, number);
        } else {
            line += mark_of(static_cast<json_token>(kind));
        }
    };
    if (batched) {
        for (const tarnel::batch_token &token : tarnel::batched_tokens<5>(parser)) {
            add(token.kind, token.text, token.name,
                token.kind == tarnel::token::number ? token.number() : 0.0);
        }
    } else {
        for (const tarnel::token kind : parser.tokens()) {
            add(kind, parser.text(), false, kind == tarnel::token::number ? parser.number() : 0.0);
        }
    }
    return parser.error() ? "ERR" : line;
}

// The batch reading; stop gets the trace word of its last token.
std::string tokens_in_batches(const std::vector<char> &bytes, std::string &stop) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, false);
    std::string line = "OK ";
    json_batch_token tokens[7]; // a small batch, so that most cases take several
    for (;;) {
        const std::size_t count =
            json_next_batch(&parser, tokens, sizeof tokens / sizeof tokens[0]);
        for (std::size_t i = 0; i < count; ++i) {
            const json_batch_token &token = tokens[i];
            if (token.kind == JSON_TOK_ERROR || token.kind == JSON_TOK_DONE) {
                stop = trace_word(&parser, token.kind);
                json_close(&parser);
                return token.kind == JSON_TOK_ERROR ? "ERR" : line;
            }
            if (token.kind == JSON_TOK_STRING) {
                add_bytes(line, token.text, token.length, token.name);
            } else if (token.kind == JSON_TOK_NUMBER) {
                add_number(line, json_parse_number(token.text, token.length));
            } else {
                line += mark_of(token.kind);
            }
        }
    }
}

// The case passed over with json_skip, value by value, as tarnel check reads
// it: as one document ("OK" or "ERR"), or as a sequence ("END" or "ERR" and
// the count of values passed over before it). After each skip the value's
// JSON_TOK_DONE must follow, or, for a document, the end of the text. stop
// gets the trace word of the token that ended the reading.
std::string skipped(const std::vector<char> &bytes, bool sequence, std::string &stop) {
    json_parser parser;
    json_open_buffer(&parser, bytes.data(), bytes.size());
    json_set_streaming(&parser, sequence);
    std::size_t values = 0;
    const char *end = "ERR";
    json_token last;
    for (;;) {
        last = json_skip(&parser);
        if (last == JSON_TOK_DONE && sequence) {
            end = "END";
            break;
        }
        if (last == JSON_TOK_DONE || last == JSON_TOK_ERROR ||
            (last = json_next(&parser)) != JSON_TOK_DONE) {
            break;
        }
        ++values;
        if (!sequence) {
            end = "OK";
            break;
        }
        json_reset(&parser);
    }
    stop = trace_word(&parser, last);
    json_close(&parser);
    return sequence ? std::string(end) + " " + std::to_string(values) : std::string(end);
}

bool read_case(std::vector<char> &bytes) {
    unsigned char header[4];
    if (std::fread(header, 1, sizeof header, stdin) != sizeof header) {
        return false;
    }
    const std::uint32_t length =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    bytes.resize(length);
    return length == 0 || std::fread(bytes.data(), 1, length, stdin) == length;
}

} // namespace

int main() {
    std::vector<char> bytes;
    std::string batch_stop;
    std::string skip_stop;
    std::string skips_stop;
    while (read_case(bytes)) {
        const std::string batch = tokens_in_batches(bytes, batch_stop);
        const std::string skip = skipped(bytes, false, skip_stop);
        const std::string skips = skipped(bytes, true, skips_stop);
        const std::string trace = traced(bytes, false);
        const std::string sequence_trace = traced(bytes, true);
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s %s %s\t%s\t%s %s\t%s\n",
                    tokens_one_by_one(bytes).c_str(), batch.c_str(),
                    values_in_sequence(bytes).c_str(), skip.c_str(), skips.c_str(), trace.c_str(),
                    sequence_trace.c_str(), batch_stop.c_str(), skip_stop.c_str(),
                    skips_stop.c_str(), (mixed(bytes, false) + " | " + mixed(bytes, true)).c_str(),
                    calls_made(bytes, false, trace).c_str(),
                    calls_made(bytes, true, sequence_trace).c_str(),
                    (wrapper_tokens(bytes, false) + "\t" + wrapper_tokens(bytes, true)).c_str());
    }
    return std::ferror(stdin) ? 1 : 0;
}
