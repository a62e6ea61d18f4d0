"""A reader of JSON written apart from tarnel, in Python, that takes the input
as tarnel's rules say a byte-at-a-time reader takes it: each byte consumed or
only looked at, as the rules of each token say, the line feeds passed over
between tokens counted, and the first error named. It gives what json_next
gives, token by token, with the position, line and innermost container after
each, and at an error the message and the byte where it was found; json_peek,
the skips, batches and raw access are made of those steps. tarnel's fast
paths must agree with it exactly, on every token and at every error.

Runs of bytes that the rules take alike one by one (the plain bytes of a
string, whitespace, digits) are taken by a regular expression at a time, which
consumes the same bytes.
"""
import re

END = -1
SPACE_RUN = re.compile(rb'[ \t\r\n]*')
PLAIN_RUN = re.compile(rb'[^"\\\x00-\x1f\x80-\xff]*')
DIGIT_RUN = re.compile(rb'[0-9]*')
ESCAPES = {ord('\\'): 0x5C, ord('b'): 0x08, ord('f'): 0x0C, ord('n'): 0x0A, ord('r'): 0x0D,
           ord('t'): 0x09, ord('/'): 0x2F, ord('"'): 0x22}
# For each lead byte of a sequence of two to four bytes: its length and the
# range of its second byte.
SECOND_BYTE = {}
for lead in range(0xC2, 0xE0):
    SECOND_BYTE[lead] = (2, 0x80, 0xBF)
for lead in range(0xE0, 0xF0):
    SECOND_BYTE[lead] = (3, {0xE0: 0xA0}.get(lead, 0x80), {0xED: 0x9F}.get(lead, 0xBF))
for lead in range(0xF0, 0xF5):
    SECOND_BYTE[lead] = (4, {0xF0: 0x90}.get(lead, 0x80), {0xF4: 0x8F}.get(lead, 0xBF))

ARRAY, OBJECT = '[', '{'
HEX_DIGITS = {ord(d): int(d, 16) for d in '0123456789abcdefABCDEF'}
KEYWORDS = {ord('t'): (b'rue', 't'), ord('f'): (b'alse', 'f'), ord('n'): (b'ull', 'z')}


class Failed(Exception):
    """An error, with its message as json_get_error gives it, and whether it
    was found at the byte at the reader's position, which was only looked at
    or is the end of the input, rather than at the last byte it took."""

    def __init__(self, message, at_position=False):
        super().__init__(message)
        self.at_position = at_position


def byte_named(c):
    # A NUL named in a message is spelt \0, so that it does not end the text.
    return b'\\0' if c == 0 else bytes([c])


def unexpected_byte(c, where=b'', looked_at=False):
    if c == END:
        return Failed(b'unexpected end of text' + where, True)
    return Failed(b"unexpected byte '" + byte_named(c) + b"'" + where, looked_at)


def instead_of(expected, c, looked_at=False):
    if c == END:
        return Failed(expected + b' instead of end of text', True)
    return Failed(expected + b" instead of byte '" + byte_named(c) + b"'", looked_at)


class Reader:
    def __init__(self, data, streaming, calls=None):
        self.data = data
        self.calls = calls  # where the get and peek calls are written, 'g' and 'p', if given
        self.position = 0
        self.line = 1
        self.streaming = streaming
        self.stack = []  # [kind, count] for each open container
        self.value_count = 0
        self.failed = False
        self.message = None  # the first error's
        self.error_at = None  # the offset of the byte where it was found
        self.pending = None  # a token taken ahead by json_peek
        self.text = b''  # the last string's bytes or number's text

    def get(self):
        if self.calls is not None:
            self.calls.append('g')
        if self.position == len(self.data):
            return END
        self.position += 1
        return self.data[self.position - 1]

    def peek(self):
        if self.calls is not None:
            self.calls.append('p')
        return self.data[self.position] if self.position < len(self.data) else END

    def take(self, pattern, calls_each='g'):
        """A run of bytes that each take the calls calls_each."""
        run = pattern.match(self.data, self.position)
        self.position = run.end()
        if self.calls is not None:
            self.calls.append(calls_each * len(run.group()))
        return run.group()

    def get_past_space(self):
        self.line += self.take(SPACE_RUN).count(b'\n')
        return self.get()

    def reset(self):  # the pending token stays
        self.stack = []
        self.value_count = 0
        self.failed = False
        self.message = None

    def next_token(self):
        """json_next: the token's mark ('{', 's', 'n', 'DONE', 'ERR', ...)."""
        if self.failed:
            return 'ERR'
        if self.pending is not None:
            kind, self.pending = self.pending, None
            return kind
        try:
            return self.read_token()
        except Failed as error:
            self.failed = True
            self.message = error.args[0]
            self.error_at = self.position if error.at_position else max(self.position - 1, 0)
            return 'ERR'

    def peek_token(self):
        if self.pending is None:
            self.pending = self.next_token()
        return self.pending

    def skip(self):
        """json_skip: a value, or the token that is not the start of one."""
        first = kind = self.next_token()
        open_containers = 0
        while kind not in ('ERR', 'DONE'):
            if kind in ('[', '{'):
                open_containers += 1
            elif kind in (']', '}') and open_containers:
                open_containers -= 1
            if open_containers == 0:
                return first
            kind = self.next_token()
        return kind

    def skip_until(self, until):
        while True:
            kind = self.skip()
            if kind in ('ERR', 'DONE', until):
                return kind

    def is_member_name(self):
        return bool(self.stack) and self.stack[-1][0] == OBJECT and self.stack[-1][1] % 2 == 1

    def batch(self, capacity):
        """json_next_batch: the tokens as token_lines writes them."""
        words = []
        for _ in range(capacity):
            kind = self.next_token()
            if kind in ('s', 'n'):
                words.append(kind + ':' + self.text.hex() +
                             ('k' if kind == 's' and self.is_member_name() else ''))
            else:
                words.append(kind)
            if kind in ('DONE', 'ERR'):
                break
        return kind, ','.join(words)

    def state(self):
        """The position, line, depth and innermost container after a call."""
        context = '%s%d' % tuple(self.stack[-1]) if self.stack else '-'
        return '@%d:%d:%d:%s' % (self.position, self.line, len(self.stack), context)

    def word(self, kind):
        """A token as a trace gives it: its mark, a text or message in hex,
        and the state."""
        if kind in ('s', 'n'):
            word = kind + ':' + self.text.hex()
        elif kind == 'ERR':
            word = 'ERR:' + self.message.hex()
        else:
            word = kind
        return word + self.state()

    def read_token(self):
        if not self.stack and self.value_count:
            if self.streaming:
                return 'DONE'
            self.take(SPACE_RUN, 'pg')  # each peeked, then taken; not counted
            c = self.peek()
            if c == END:
                return 'DONE'
            raise instead_of(b'expected end of text', c, True)
        c = self.get_past_space()
        if not self.stack:
            if c == END and self.streaming:
                return 'DONE'
            return self.value(c)
        frame = self.stack[-1]
        if frame[0] == ARRAY:
            if frame[1] == 0:
                if c == ord(']'):
                    return self.close()
                frame[1] = 1
                return self.value(c)
            if c == ord(']'):
                return self.close()
            if c == ord(','):
                frame[1] += 1
                return self.value(self.get_past_space())
            raise unexpected_byte(c)
        if frame[1] == 0:
            if c == ord('}'):
                return self.close()
            return self.name(frame, c, b"expected member name or '}'")
        if frame[1] % 2 == 1:
            if c != ord(':'):
                raise Failed(b"expected ':' after member name")
            frame[1] += 1
            return self.value(self.get_past_space())
        if c == ord(','):
            return self.name(frame, self.get_past_space(), b'expected member name')
        if c == ord('}'):
            return self.close()
        raise Failed(b"expected ',' or '}' after member value")

    def name(self, frame, c, message):
        kind = self.value(c)
        if kind != 's':
            raise Failed(message)
        frame[1] += 1
        return 's'

    def close(self):
        return ']' if self.stack.pop()[0] == ARRAY else '}'

    def value(self, c):
        self.value_count += 1
        if c == ord('"'):
            return self.string()
        if c == ord('-') or ord('0') <= c <= ord('9'):
            return self.number(c)
        if c in (ord('['), ord('{')):
            self.stack.append([chr(c), 0])
            return chr(c)
        if c in KEYWORDS:
            rest, mark = KEYWORDS[c]
            for letter in rest:
                got = self.get()
                if got != letter:
                    raise instead_of(b"expected '" + bytes([letter]) + b"'", got)
            return mark
        if c == END:
            raise Failed(b'unexpected end of text', True)
        raise Failed(b"unexpected byte '" + byte_named(c) + b"' in value")

    # Strings.

    def string(self):
        text = bytearray()
        self.text = b''
        while True:
            text += self.take(PLAIN_RUN)
            c = self.get()
            if c == ord('\\'):
                self.escape(text)
            elif c == ord('"'):
                self.text = bytes(text)
                return 's'
            elif c == END:
                raise Failed(b'unterminated string literal', True)
            elif c < 0x20:
                raise Failed(b'unescaped control character in string')
            else:
                self.sequence(c, text)

    def escape(self, text):
        c = self.get()
        if c in ESCAPES:
            text.append(ESCAPES[c])
        elif c == ord('u'):
            self.unicode_escape(text)
        elif c == END:
            raise Failed(b'unterminated string literal in escape', True)
        else:
            raise Failed(b"invalid escaped byte '" + byte_named(c) + b"'")

    def hex4(self):
        value = 0
        for _ in range(4):
            c = self.get()
            if c == END:
                raise Failed(b'unterminated string literal in Unicode', True)
            if c not in HEX_DIGITS:
                raise Failed(b"invalid escape Unicode byte '" + byte_named(c) + b"'")
            value = value * 16 + HEX_DIGITS[c]
        return value

    def unicode_escape(self, text):
        v = self.hex4()
        if 0xD800 <= v <= 0xDBFF:
            for expected in b'\\u':
                c = self.get()
                if c == END:
                    raise Failed(b'unterminated string literal in Unicode', True)
                if c != expected:
                    raise Failed(b"invalid continuation for surrogate pair '" + byte_named(c) +
                                 b"', expected '" + bytes([expected]) + b"'")
            w = self.hex4()
            if not 0xDC00 <= w <= 0xDFFF:
                raise Failed(b'surrogate pair continuation \\u%04x out of range (dc00-dfff)' % w)
            v = 0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00)
        elif 0xDC00 <= v <= 0xDFFF:
            raise Failed(b'dangling surrogate \\u%04x' % v)
        text += chr(v).encode('utf-8', 'surrogatepass')

    def sequence(self, lead, text):
        if lead not in SECOND_BYTE:
            raise Failed(b'invalid UTF-8 character')
        length, low, high = SECOND_BYTE[lead]
        staged = [self.get() & 0xFF for _ in range(length - 1)]  # the end stages 0xFF
        if not low <= staged[0] <= high or any(not 0x80 <= b <= 0xBF for b in staged[1:]):
            raise Failed(b'invalid UTF-8 text')
        text.append(lead)
        text += bytes(staged)

    # Numbers.

    def number(self, c):
        start = self.position - 1
        self.text = b''
        if c == ord('-'):
            c = self.get()
            if not ord('0') <= c <= ord('9'):
                raise unexpected_byte(c, b' in number')
        if c != ord('0') and ord('0') <= self.peek() <= ord('9'):
            self.digits()
        c = self.peek()
        if c == ord('.'):
            self.get()
            self.digits()
        if c in (ord('.'), ord('e'), ord('E')) and self.peek() in (ord('e'), ord('E')):
            self.get()
            c = self.peek()
            if c in (ord('+'), ord('-')):
                self.get()
                self.digits()
            elif ord('0') <= c <= ord('9'):
                self.digits()
            else:
                raise unexpected_byte(c, b' in number', True)
        self.text = self.data[start:self.position]
        return 'n'

    def digits(self):
        """One digit or more, each taken after a peek, and the peek after."""
        c = self.peek()
        if not ord('0') <= c <= ord('9'):
            raise instead_of(b'expected digit', c, True)
        self.take(DIGIT_RUN, 'gp')


def trace(data, streaming, calls=None):
    """What a reading with json_next gives, in token_lines' trace form: each
    token's mark (a string's or a number's text in hex after it), then @ and
    the position, line and depth after it and the innermost container's mark
    and count ('-' where none is open); an error's message in hex after 'ERR:'.
    With streaming on, json_reset follows each JSON_TOK_DONE, and a DONE
    that ends no value ends the reading, as does an error. The calls of get
    and peek that the reading makes are added to calls, if given."""
    reader = Reader(data, streaming, calls)
    words = []
    empty = True
    while True:
        kind = reader.next_token()
        words.append(reader.word(kind))
        if kind == 'ERR' or (kind == 'DONE' and (empty or not streaming)):
            return ' '.join(words)
        if kind == 'DONE':
            reader.reset()
            empty = True
        else:
            empty = False


class Draw:
    """The generator that picks the steps of a mixed reading, as token_lines
    picks them."""

    def __init__(self, length):
        self.state = length * 2654435761 & 0x7FFFFFFF

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state >> 16


UNTIL_KINDS = ['[', ']', '{', '}', 's', 'n', 't', 'f', 'z']


def mixed(data, sequence):
    """token_lines' mixed reading: steps of json_next, json_peek, json_skip,
    json_skip_until, json_next_batch and raw access drawn by Draw, as a
    document or as a sequence, with json_reset after a DONE from any step but
    a peek or raw access."""
    reader = Reader(data, sequence)
    draw = Draw(len(data))
    words = []
    for _ in range(1000000):
        step = draw.next() % 9
        if step == 8:
            if draw.next() % 2 == 0:
                c = reader.get()
                reader.line += c == ord('\n')
                words.append('G%d%s' % (c, reader.state()))
            else:
                words.append('K%d%s' % (reader.peek(), reader.state()))
            continue
        if step == 6:
            kind, tokens = reader.batch(1 + draw.next() % 6)
            words.append('B' + tokens + reader.state())
        elif step == 3:
            words.append('P' + reader.word(reader.peek_token()))
            continue
        else:
            if step == 4:
                letter, kind = 'S', reader.skip()
            elif step == 5:
                letter, kind = 'U', reader.skip_until(UNTIL_KINDS[draw.next() % 9])
            else:
                letter, kind = 'N', reader.next_token()
            words.append(letter + reader.word(kind))
        if kind == 'ERR' or (kind == 'DONE' and (not sequence or reader.value_count == 0)):
            return ' '.join(words)
        if kind == 'DONE':
            reader.reset()
    return ' '.join(words)
