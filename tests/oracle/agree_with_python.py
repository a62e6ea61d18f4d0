#!/usr/bin/env python3
"""Compares tarnel with a parser that shares none of its code: Python's json
module, after a strict UTF-8 decoding of the bytes. Cases are generated from
a fixed seed: documents with every kind of string content and number form,
the conformance files and slices of the benchmark documents, many of them
mutated a few bytes at a time or cut short. For each case both must agree on
whether it is one JSON text and, where it is, on every token: kind, string
bytes, member names and each number's double, bit for bit. Read as a
sequence of values (streaming on, json_reset after each), both must give the
same values before the first error, and the error or the end. Passed over
with json_skip, as a document and as a sequence, tarnel must give the same
verdict and count of values.

Every case is also read by byte_reader.py, a reader written in Python that
takes each byte as tarnel's byte-at-a-time rules do. json_next, as a document
and as a sequence, must give its tokens and texts, the position, line, depth
and context after each, and the first error's message; the batch and the
skips must stop where it stops, with the same error and the same state.
Over a callback source, the two readings must make the byte reader's calls
of get and peek, in the same order. The C++ wrapper's token range and batched
range must give what json_next and json_next_batch give. A
reading that mixes json_next, json_peek, json_skip, json_skip_until,
json_next_batch and raw access, drawn from the case's length, must give what
the byte reader gives for the same calls.

With --cli, tarnel check, with --single, without and with --keep-going, must
report the errors the byte reader finds in each case, read as a file and, for
some, as a pipe: each message and the line, column and offset of the byte
where it was found, and the counts of values; tarnel format and tokens must
stop with the first of them, and tokens --innermost must write the byte
reader's tokens before it.
tarnel check --lines --keep-going must also name exactly the
lines of an NDJSON file of about 3 MB, read whole and in parts (--jobs), that
Python refuses one by one; over the file and from a pipe, each of its reports
and its counts must be what its rules for a line (a blank line, a line feed
inside a value, what follows a value) give over the byte reader's reading of
the line, faults and resumption after them included; what tarnel format
writes, in each layout, must read in Python as the values it was given; and
each line of tarnel tokens must give the pointer, depth, kind and text of
Python's reading.

  agree_with_python.py [--cli TARNEL] TOKEN_LINES CONFORMANCE_DIR DOCUMENTS_DIR [SEED [CASES]]

TOKEN_LINES is the program that prints tarnel's readings (token_lines.cpp).
Python keeps a \\u escape of a lone surrogate, which tarnel refuses: a value
with one counts as refused. Nesting too deep for Python's recursion is left
out.
"""
import json
import concurrent.futures
import math
import multiprocessing
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import byte_reader  # noqa: E402

arguments = sys.argv[1:]
cli = None
if arguments[:1] == ['--cli']:
    cli = arguments[1]
    arguments = arguments[2:]
program, conformance_dir, documents_dir = arguments[:3]
seed = int(arguments[3]) if len(arguments) > 3 else 1
case_count = int(arguments[4]) if len(arguments) > 4 else 20000
rng = random.Random(seed)


class Members(list):
    """An object's members in order, duplicates kept."""


def refuse_constant(name):
    raise ValueError('not JSON: ' + name)


DECODER = json.JSONDecoder(parse_constant=refuse_constant, parse_int=float,
                           object_pairs_hook=Members)


def python_tokens(case):
    """The tokens Python reads, 'ERR', or None where it cannot judge."""
    try:
        text = case.decode('utf-8')  # strict: refuses surrogates and overlongs
        value = DECODER.decode(text)
    except UnicodeDecodeError:
        return 'ERR'
    except RecursionError:
        return None
    except ValueError:
        return 'ERR'
    try:
        return tokens_of(value)
    except RecursionError:
        return None
    except UnicodeEncodeError:  # a lone surrogate from a \\u escape
        return 'ERR'


def tokens_of(value):
    tokens = []
    add_tokens(value, tokens)
    return tokens


SPACE = re.compile(r'[ \t\n\r]*')


def cut_number(text, start, end):
    """Whether the number text[start:end] is followed by a byte that would go
    on with it: Python's reading takes the longest number that is whole and
    stops, where tarnel goes on and fails ('1.', '1e', '1.5e+')."""
    if end == len(text):
        return False
    number = text[start:end]
    after = text[end]
    exponent = 'e' in number or 'E' in number
    return (after in 'eE' and not exponent) or (after == '.' and '.' not in number and not exponent)


def python_sequence(case):
    """The values Python reads one after another, and 'END' or 'ERR'; None
    where it cannot judge. Bytes that are not UTF-8 become lone surrogates,
    which no value of Python's may hold."""
    text = case.decode('utf-8', 'surrogateescape')
    values = []
    at = SPACE.match(text, 0).end()
    while at < len(text):
        try:
            value, end = DECODER.raw_decode(text, at)
            tokens = tokens_of(value)
        except RecursionError:
            return None
        except (ValueError, UnicodeEncodeError):
            return 'ERR', values
        if isinstance(value, float) and cut_number(text, at, end):
            return 'ERR', values
        values.append(tokens)
        at = SPACE.match(text, end).end()
    return 'END', values


def add_tokens(value, tokens):
    if isinstance(value, Members):
        tokens.append('{')
        for name, member in value:
            tokens.append('k:' + name.encode('utf-8').hex())
            add_tokens(member, tokens)
        tokens.append('}')
    elif isinstance(value, list):
        tokens.append('[')
        for element in value:
            add_tokens(element, tokens)
        tokens.append(']')
    elif value is True:
        tokens.append('t')
    elif value is False:
        tokens.append('f')
    elif value is None:
        tokens.append('z')
    elif isinstance(value, str):
        tokens.append('s:' + value.encode('utf-8').hex())
    else:
        tokens.append('n:' + struct.pack('<d', value).hex())


def tarnel_tokens(reading):
    """A reading of token_lines in the same form as python_tokens."""
    if reading == 'ERR':
        return 'ERR'
    tokens = []
    for token in reading.split()[1:]:
        if token.startswith('n:'):
            text = token[2:]
            value = {'inf': math.inf, '-inf': -math.inf}.get(text)
            value = float.fromhex(text) if value is None else value
            token = 'n:' + struct.pack('<d', value).hex()
        tokens.append(token)
    return tokens


def tarnel_sequence(reading):
    """A sequence reading of token_lines in the same form as python_sequence."""
    words = reading.split(' ', 1)
    values = []
    for value in (words[1] if len(words) > 1 else '').split('|')[:-1]:
        values.append(tarnel_tokens('OK ' + value))
    return words[0], values


def without_names(tokens):
    if tokens == 'ERR':
        return tokens
    return ['s:' + t[2:] if t.startswith('k:') else t for t in tokens]


# Generated documents.

def random_string():
    parts = []
    # Now and then a text long enough to grow the token text (1 KiB at first).
    for _ in range(rng.randrange(0, 12) if rng.random() < 0.97 else rng.randrange(60, 200)):
        r = rng.random()
        if r < 0.3:
            parts.append(''.join(rng.choice('abcXYZ 0/~') for _ in range(rng.randrange(1, 40))))
        elif r < 0.5:
            parts.append(rng.choice(['\\"', '\\\\', '\\/', '\\b', '\\f', '\\n', '\\r', '\\t']))
        elif r < 0.65:
            unit = rng.choice([0, 0x1F, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF,
                               rng.randrange(0x10000)])
            parts.append(rng.choice(['\\u%04x', '\\u%04X']) % unit)
        elif r < 0.7:
            c = rng.randrange(0x10000, 0x110000) - 0x10000
            parts.append('\\u%04X\\u%04x' % (0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)))
        else:
            parts.append(chr(rng.choice([rng.randrange(0x80, 0x800), rng.randrange(0x800, 0xD800),
                                         rng.randrange(0xE000, 0x10000),
                                         rng.randrange(0x10000, 0x110000)])))
    return '"' + ''.join(parts) + '"'


def random_digits(count):
    return ''.join(rng.choice('0123456789') for _ in range(count))


def random_number():
    text = rng.choice(['', '-'])
    # Now and then hundreds of digits, which only the full conversion takes.
    long_digits = [300, 800] if rng.random() < 0.02 else []
    if rng.random() < 0.2:
        text += '0'
    else:
        text += str(rng.randrange(1, 10)) + random_digits(
            rng.choice([0, 1, 2, 5, 8, 9, 15, 16, 17, 18, 19, 20, 25, 40] + long_digits))
    if rng.random() < 0.5:
        text += '.' + random_digits(rng.choice([1, 2, 5, 15, 16, 17, 18, 19, 30] + long_digits))
    if rng.random() < 0.3:
        text += rng.choice('eE') + rng.choice(['', '+', '-']) + str(
            rng.choice([0, 1, 5, 22, 23, 307, 308, 309, 324, 325, 400, 99999]))
    return text


def random_space():
    return rng.choice(['', ' ', '\n  ', '\t', '\r\n'])


def random_value(depth=0):
    r = rng.random()
    if depth > 6 or r < 0.35:
        return rng.choice([random_number, random_string,
                           lambda: rng.choice(['true', 'false', 'null'])])()
    if r < 0.65:
        elements = [random_value(depth + 1) for _ in range(rng.randrange(0, 5))]
        return '[' + random_space() + (',' + random_space()).join(elements) + random_space() + ']'
    members = [random_space() + random_string() + random_space() + ':' + random_space() +
               random_value(depth + 1) for _ in range(rng.randrange(0, 5))]
    return '{' + random_space() + ','.join(members) + random_space() + '}'


# Mutations: bytes that matter to the grammar and to UTF-8.

INSERTS = [b'"', b'\\', b'[', b']', b'{', b'}', b',', b':', b' ', b'\n', b'\t', b'\r', b'0', b'1',
           b'9', b'-', b'+', b'.', b'e', b'E', b'\x00', b'\x1f', b'\x7f', b'\x80', b'\xbf', b'\xc0',
           b'\xc2', b'\xdf', b'\xe0', b'\xed', b'\xef', b'\xf0', b'\xf4', b'\xf5', b'\xff', b'\\u',
           b'\\ud83d', b'\\ude00', b'\\u0000', b'\\n', b'true', b'null', b'false', b'\xc3\xa9',
           b'\xe2\x82\xac', b'\xf0\x9f\x98\x80', b'\xed\xa0\x80', b'\xef\xbb\xbf']


def mutate(case):
    case = bytearray(case)
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(case) + 1)
        r = rng.random()
        if case and r < 0.3:
            del case[min(at, len(case) - 1)]
        elif case and r < 0.5:
            case[min(at, len(case) - 1)] = rng.randrange(256)
        elif case and r < 0.7:
            start = rng.randrange(len(case))
            case[at:at] = case[start:start + rng.randrange(1, 20)]
        else:
            case[at:at] = rng.choice(INSERTS)
    return bytes(case)


def seeds():
    found = []
    for name in sorted(os.listdir(conformance_dir)):
        if name.endswith('.json'):
            with open(os.path.join(conformance_dir, name), 'rb') as f:
                found.append(f.read())
    for name in sorted(os.listdir(documents_dir)):
        if name.endswith('.json'):
            with open(os.path.join(documents_dir, name), 'rb') as f:
                document = f.read()
            for _ in range(30):
                start = rng.randrange(len(document))
                found.append(document[start:start + rng.randrange(1, 400)])
            found.append(document[:4000])
    return found


def make_cases():
    known = seeds()
    cases = list(known)
    while len(cases) < case_count:
        r = rng.random()
        if r < 0.3:
            case = mutate(rng.choice(known))
        elif r < 0.5:
            # Lines of NDJSON, or values back to back.
            separator = rng.choice(['\n', '\r\n', ' ', ''])
            values = [random_value(3) for _ in range(rng.randrange(2, 7))]
            case = separator.join(values).encode('utf-8')
            if r < 0.4:
                case = mutate(case)
        else:
            case = random_value().encode('utf-8')
            if r < 0.75:
                case = mutate(case)
        if rng.random() < 0.1:
            case = case[:rng.randrange(len(case) + 1)]
        cases.append(case)
    return cases


LINE_BLANKS = tuple(b' \t\r')


def take_line_blanks(reader):
    """Takes spaces, tabs and carriage returns with raw access, as the
    program does between a line's values; the byte after them, unread."""
    while reader.peek() in LINE_BLANKS:
        reader.get()
    return reader.peek()


def is_one_value(line):
    """Whether a line, read alone as a document, is one value and blanks."""
    reader = byte_reader.Reader(line, False)
    return reader.skip() != 'ERR' and reader.next_token() == 'DONE'


def line_value_fault(reader, data):
    """What the program reports of the value that begins at the reader's
    position, read token by token on from its line, or None where it is
    one value and blanks up to the line feed or the end. A line feed passed
    between tokens, or met where a token could follow, ends the record and
    is named; a fault that took a line feed (a UTF-8 sequence) is named
    there."""
    start, line = reader.position, reader.line

    def line_feed_inside(upto):
        if reader.line == line:
            return None
        at = data.find(b'\n', start, upto)
        return location(data, start if at < 0 else at, b'line feed inside a value')

    while True:
        kind = reader.next_token()
        if kind == 'ERR':
            fault = line_feed_inside(reader.error_at)
            if fault is None:
                taken = data.find(b'\n', start, reader.error_at)
                fault = location(data, reader.error_at if taken < 0 else taken, reader.message)
            return fault
        fault = line_feed_inside(reader.position)
        if fault is not None:
            return fault
        if not reader.stack:
            break
        if take_line_blanks(reader) == ord('\n'):
            return location(data, reader.position, b'line feed inside a value')
    c = take_line_blanks(reader)
    if c in (ord('\n'), byte_reader.END):
        return None
    return location(data, reader.position, byte_reader.instead_of(b'expected line feed', c).args[0])


def expected_lines_check(data, pipe):
    """What tarnel check --lines --keep-going -v gives for data, by its rules
    over the byte reader: its reports in order, and the counts of valid and
    invalid records. A file's records are its lines: a line that is one value
    alone is passed over whole, and any other is read token by token, and
    reading goes on at the next line whatever the fault. From a pipe, what
    is read is gone: every record is read token by token, and after a fault
    reading goes on after the next line feed from the bytes taken (at once
    if the last one taken was a line feed)."""
    reader = byte_reader.Reader(data, True)
    reader.position = mark_length(data)
    reports = []
    valid = 0
    while True:
        line_start = reader.position
        c = take_line_blanks(reader)
        if c == byte_reader.END and reader.position == line_start:
            break
        line_end = data.find(b'\n', reader.position)
        line_end = len(data) if line_end < 0 else line_end
        blank = c in (byte_reader.END, ord('\n'))
        if blank:
            fault = location(data, line_start, b'blank line')
        elif not pipe and is_one_value(data[reader.position:line_end]):
            fault = None
        else:
            fault = line_value_fault(reader, data)
        if pipe and fault is not None and not blank:
            reader.position = next_line(data, reader.position)
        else:
            reader.position = min(line_end + 1, len(data))
        if fault is None:
            valid += 1
        else:
            reports.append(fault)
        reader.reset()
    return reports, valid, len(reports)


def check_lines():
    """tarnel check --lines --keep-going against Python, line by line: the
    bad lines it names and its count of values; the number of faults."""
    lines = []
    size = 0
    while size < 3000000:  # over 2 MiB, so that --jobs reads it in parts
        line = random_value(3).replace('\n', ' ').replace('\r', ' ').encode('utf-8')
        r = rng.random()
        if r < 0.03:
            line = mutate(line)  # which may add a line feed, as a line's end
        elif r < 0.05:
            # Cut short, often inside a string, and ended by the start of a
            # UTF-8 sequence that wants the bytes of the next line.
            line = line[:rng.randrange(len(line) + 1)] + rng.choice(
                [b'', b'\xc3', b'\xe2\x82', b'\xed', b'\xf0\x9f', b'\xf4'])
        elif r < 0.055:
            line = rng.choice([b'', b' ', b'\t \r', b'\r'])  # blank
        elif r < 0.06:
            line = line + rng.choice([b' ', b'\t', b'\r']) + line  # two values
        elif r < 0.07:
            # Broken after a separator, where a line feed is whitespace
            # inside the value.
            separators = [i for i, byte in enumerate(line) if byte in b',:[{']
            if separators:
                i = rng.choice(separators) + 1
                line = line[:i] + rng.choice([b'', b' ']) + b'\n' + rng.choice([b'', b' ']) + line[i:]
        lines.append(line)
        size += len(line) + 1
    data = b'\n'.join(lines) + rng.choice([b'\n', b''])
    records = data.split(b'\n')
    if records[-1] == b'':
        records.pop()  # after the last line feed: no line
    bad = set()
    for number, record in enumerate(records, 1):
        if python_tokens(record) in ('ERR', None):  # nothing nests deep enough for None
            bad.add(number)
    expected = {False: expected_lines_check(data, False), True: expected_lines_check(data, True)}
    faults = 0
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, 'lines.ndjson')
        with open(path, 'wb') as f:
            f.write(data)
        runs = [(['--jobs', '1'], [path], None), (['--jobs', '3'], [path], None), ([], [], data)]
        for options, paths, piped in runs:
            reading = check_run(['--lines', '--keep-going', '-v'] + options, paths, piped)
            got = reading.get(path if paths else '<stdin>', [[], None, None])
            want = list(expected[piped is not None])
            how = ' '.join(options) if paths else 'from a pipe'
            if got != want:
                faults += 1
                wrong = next((i for i, (a, b) in enumerate(zip(got[0], want[0])) if a != b),
                             min(len(got[0]), len(want[0])))
                print('tarnel check --lines %s and the byte reader differ at report %d\n'
                      '  byte reader: %s %s\n  tarnel:      %s %s'
                      % (how, wrong, want[0][wrong:wrong + 1], want[1:], got[0][wrong:wrong + 1],
                         got[1:]))
            if piped is None:
                # The lines refused, against Python's verdicts line by line.
                named = {report[0] for report in got[0]}
                if named != bad or len(records) - len(bad) != want[1]:
                    faults += 1
                    print('tarnel check --lines %s and Python differ: lines %s'
                          % (how, sorted(named ^ bad)[:10]))
    print('%d lines (seed %d), %d refused by Python; %d and %d reports of a file and a pipe '
          'judged by the byte reader; %d faults'
          % (len(records), seed, len(bad), len(expected[False][0]), len(expected[True][0]), faults))
    return faults


def valid_documents(count):
    """count generated documents that Python reads as valid."""
    documents = []
    while len(documents) < count:
        document = random_value()
        if isinstance(python_tokens(document.encode('utf-8')), list):
            documents.append(document)
    return documents


def check_format():
    """tarnel format, in each layout, against Python: its output, read by
    Python, holds the values of its input (--ascii, in ASCII alone); the
    number of faults."""
    values = valid_documents(1000)
    data = '\n'.join(values).encode('utf-8')
    expected = python_sequence(data)
    faults = 0
    for layout in [[], ['--compact'], ['--tab'], ['--indent', '16'], ['--ascii'],
                   ['--compact', '--ascii']]:
        run = subprocess.run([cli, 'format'] + layout, input=data, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        ascii_kept = '--ascii' not in layout or max(run.stdout, default=0) < 0x80
        if run.returncode != 0 or not ascii_kept or python_sequence(run.stdout) != expected:
            faults += 1
            print('tarnel format %s: status %d, %s' % (' '.join(layout), run.returncode,
                                                       run.stderr.decode('utf-8', 'replace')))
    print('%d values formatted in 6 layouts (seed %d); %d faults' % (len(values), seed, faults))
    return faults


REPORT = re.compile(r'(.*):(\d+):(\d+): (.*) \(byte (\d+)\)')
SUMMARY = re.compile(r'(.*): (\d+) values?, (\d+) invalid, \d+ bytes')
BYTE_ORDER_MARK = b'\xef\xbb\xbf'


def printable(message):
    """A message as tarnel's reports show it."""
    return ''.join(chr(b) if 0x20 <= b < 0x7F else '\\x%02x' % b for b in message)


def mark_length(case):
    """The length of the byte-order mark the program passes over at the
    start of case, 0 where there is none."""
    return len(BYTE_ORDER_MARK) if case.startswith(BYTE_ORDER_MARK) else 0


def location(case, offset, message):
    """A report's line, column, message and offset for the byte at offset."""
    line = case.count(b'\n', 0, offset) + 1
    column = offset - case.rfind(b'\n', 0, offset)
    return line, column, printable(message), offset


def next_line(data, position):
    """Where check --keep-going goes on after an error with position bytes
    taken: at once after a line feed taken last, else after the next one."""
    if position > 0 and data[position - 1] == ord('\n'):
        return position
    found = data.find(b'\n', position)
    return len(data) if found < 0 else found + 1


def expected_check(case, options):
    """What tarnel check with options gives for case, by the byte reader:
    its reports, and the counts of valid and invalid values. A byte-order
    mark at the start is passed over, and counted."""
    skipped = mark_length(case)
    reader = byte_reader.Reader(case[skipped:], '--single' not in options)
    reports = []
    valid = 0
    while True:
        kind = reader.skip()
        if kind == 'DONE':
            break
        if kind != 'ERR':
            kind = reader.next_token()  # the value's DONE, or the end's check
        if kind != 'ERR':
            valid += 1
        else:
            reports.append(location(case, reader.error_at + skipped, reader.message))
            if '--keep-going' not in options:
                break
            reader.position = next_line(reader.data, reader.position)
        if '--single' in options:
            break
        reader.reset()
    return reports, valid, len(reports)


CHECK_OPTIONS = [[], ['--single'], ['--keep-going', '-v']]


def expected_checks(case):
    return [expected_check(case, options) for options in CHECK_OPTIONS]


def parse_report(line):
    """A report line's path, and its line, column, message and offset."""
    path, line_number, column, message, offset = REPORT.fullmatch(line).groups()
    return path, (int(line_number), int(column), message, int(offset))


def check_run(options, paths, inputs=None):
    """Runs tarnel check with options over paths, or over standard input
    with inputs: what it reports of each path, its reports, and with -v the
    counts of valid and invalid values."""
    run = subprocess.run([cli, 'check'] + options + paths, input=inputs, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    reading = {}
    for line in run.stderr.decode('ascii').splitlines():
        path, report = parse_report(line)
        reading.setdefault(path, [[], None, None])[0].append(report)
    for line in run.stdout.decode('ascii').splitlines():
        path, valid, invalid = SUMMARY.fullmatch(line).groups()
        reading.setdefault(path, [[], None, None])[1:] = [int(valid), int(invalid)]
    return reading


KIND_NAMES = {'{': 'object', '}': 'object_end', '[': 'array', ']': 'array_end', 't': 'true',
              'f': 'false', 'z': 'null', 'n': 'number'}


def expected_innermost(case):
    """The lines tarnel tokens --innermost writes for case before its first
    error, by the byte reader, as (step, depth, kind, text): the step a
    member name, an array index or None at the top level; the text a
    string's, or a number's as written."""
    skipped = mark_length(case)
    reader = byte_reader.Reader(case[skipped:], True)
    names = []  # each open object's last member name
    lines = []
    empty = True

    def step(depth):
        """The step into the container at depth of what stands in it now."""
        if depth == 0:
            return None
        kind, count = reader.stack[depth - 1]
        return names[depth - 1] if kind == '{' else count - 1

    while True:
        kind = reader.next_token()
        if kind == 'ERR' or (kind == 'DONE' and empty):
            return lines
        if kind == 'DONE':
            reader.reset()
            names = []
            empty = True
            continue
        empty = False
        depth = len(reader.stack)
        if kind in ('[', '{'):
            names.append(None)
            lines.append((step(depth - 1), depth - 1, KIND_NAMES[kind], None))  # in its parent
        elif kind in (']', '}'):
            names.pop()
            lines.append((step(depth), depth, KIND_NAMES[kind], None))
        elif kind == 's':
            text = reader.text.decode('utf-8')
            name = reader.is_member_name()
            if name:
                names[-1] = text
            lines.append((step(depth), depth, 'key' if name else 'string', text))
        else:
            text = reader.text.decode('ascii') if kind == 'n' else None
            lines.append((step(depth), depth, KIND_NAMES[kind], text))


def read_innermost_line(line):
    """A line of tarnel tokens --innermost as expected_innermost gives it."""
    step, at = DECODER.raw_decode(line)
    depth, kind, rest = TOKEN_LINE_REST.fullmatch(line, at).groups()
    text = DECODER.decode(rest) if kind in ('key', 'string') else rest
    return step, int(depth), kind, text


def check_reports(cases):
    """tarnel check, over files and standard input, as a sequence of values,
    with --single and with --keep-going, against the byte reader: the same
    errors named, each with the same line, column, message and byte, and the
    same counts of values; the number of faults."""
    with multiprocessing.Pool() as pool:
        expected = pool.map(expected_checks, cases, chunksize=64)
    faults = 0
    # The runs are apart from each other, so as many go at once as there
    # are processors.
    with tempfile.TemporaryDirectory() as directory, \
            concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as runs:
        paths = []
        for number, case in enumerate(cases):
            paths.append(os.path.join(directory, '%05d.json' % number))
            with open(paths[-1], 'wb') as f:
                f.write(case)
        piped_numbers = range(0, len(cases), 97)
        for mode, options in enumerate(CHECK_OPTIONS):
            reading = {}
            for part in runs.map(lambda start: check_run(options, paths[start:start + 2000]),
                                 range(0, len(cases), 2000)):  # short of any limit on arguments
                reading.update(part)
            # Standard input, a pipe that the program reads in blocks, for some.
            piped = dict(zip(piped_numbers, (
                pipe.get('<stdin>', [[], None, None]) for pipe in
                runs.map(lambda number: check_run(options, [], cases[number]), piped_numbers))))
            for number, case in enumerate(cases):
                reports, valid, invalid = expected[number][mode]
                want = [reports, valid, invalid] if '-v' in options else [reports, None, None]
                got = [reading.get(paths[number], [[], None, None])]
                if number in piped:
                    got.append(piped[number])
                for one in got:
                    if one != want:
                        faults += 1
                        if faults <= 10:
                            print('tarnel check %s and the byte reader differ on %r\n'
                                  '  byte reader: %s\n  tarnel:      %s'
                                  % (' '.join(options), case[:300], want, one))
        # format and tokens stop at the first error with the same report. In
        # these layouts their output stays proportional to the input, where
        # indentation and whole pointers grow with the square of the depth.
        # What tokens writes before the error must be the byte reader's
        # tokens before it.
        listed = [(number, command) for number in range(0, len(cases), 50)
                  for command in (['format', '--compact'], ['tokens', '--innermost'])]
        for (number, command), run in zip(listed, runs.map(
                lambda item: subprocess.run([cli] + item[1] + [paths[item[0]]],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE),
                listed)):
            got = [parse_report(line)[1] for line in run.stderr.decode('ascii').splitlines()]
            want = expected[number][0][0]
            if command[0] == 'tokens':
                # Split at line feeds only: U+2028 and its kind stand raw in strings.
                got = [got, [read_innermost_line(line)
                             for line in run.stdout.decode('utf-8').split('\n')[:-1]]]
                want = [want, expected_innermost(cases[number])]
            if got != want:
                faults += 1
                if faults <= 10:
                    print('tarnel %s and the byte reader differ on %r\n'
                          '  byte reader: %s\n  tarnel:      %s'
                          % (' '.join(command), cases[number][:300], str(want)[:600],
                             str(got)[:600]))
    print('%d cases checked as files, some as pipes, in 3 modes, and some formatted and listed '
          'as tokens (seed %d); %d faults' % (len(cases), seed, faults))
    return faults


def pointer_step(step):
    return '/' + (step.replace('~', '~0').replace('/', '~1') if isinstance(step, str) else str(step))


def expected_token_lines(value, pointer='', depth=0):
    """The lines tarnel tokens writes for value, as (pointer, depth, kind, text)."""
    if isinstance(value, list):
        kind = 'object' if isinstance(value, Members) else 'array'
        yield pointer, depth, kind, None
        members = value if kind == 'object' else enumerate(value)
        for step, member in members:
            inner = pointer + pointer_step(step)
            if kind == 'object':
                yield inner, depth + 1, 'key', step
            yield from expected_token_lines(member, inner, depth + 1)
        yield pointer, depth, kind + '_end', None
    elif isinstance(value, str):
        yield pointer, depth, 'string', value
    elif isinstance(value, float):
        yield pointer, depth, 'number', struct.pack('<d', value).hex()
    else:
        yield pointer, depth, {True: 'true', False: 'false', None: 'null'}[value], None


TOKEN_LINE_REST = re.compile(r' (\d+) ([a-z_]+)(?: (.*))?')


def read_token_line(line):
    """A line of tarnel tokens: its pointer, depth, kind and text (a string's
    decoded, a number's double as hex), each read by Python."""
    pointer, at = DECODER.raw_decode(line)
    depth, kind, rest = TOKEN_LINE_REST.fullmatch(line, at).groups()
    if kind in ('key', 'string'):
        text = DECODER.decode(rest)
    elif kind == 'number':
        text = struct.pack('<d', float(rest)).hex()
    else:
        text = None
    return pointer, int(depth), kind, text


def check_tokens():
    """tarnel tokens against Python's reading of the same documents: every
    line's pointer, depth, kind and text; the number of faults."""
    values = valid_documents(1000)
    data = '\n'.join(values).encode('utf-8')
    expected = []
    for value in values:
        expected.extend(expected_token_lines(DECODER.decode(value)))
    faults = 0
    for ascii in ([], ['--ascii']):
        run = subprocess.run([cli, 'tokens'] + ascii, input=data, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        text = run.stdout.decode('utf-8')
        # Split at line feeds only: U+2028 and its kind stand raw in strings.
        got = [read_token_line(line) for line in text.split('\n')[:-1]]
        if run.returncode != 0 or got != expected or (ascii and not text.isascii()):
            faults += 1
            first = next((i for i, (a, b) in enumerate(zip(expected, got)) if a != b), None)
            print('tarnel tokens %s: status %d, %d lines for %d; first difference at line %s'
                  % (' '.join(ascii), run.returncode, len(got), len(expected), first))
    print('%d values as tokens (seed %d); %d faults' % (len(values), seed, faults))
    return faults


def readable(word):
    """A trace word with its message, if any, as text."""
    if not word.startswith('ERR:'):
        return word
    message, at = word[4:].split('@')
    return 'ERR:%r@%s' % (bytes.fromhex(message).decode('utf-8', 'replace'), at)


def first_difference(trace, other):
    """trace from its first word that differs from other's, cut short."""
    words, others = trace.split(' '), other.split(' ')
    at = next((i for i, (a, b) in enumerate(zip(words, others)) if a != b),
              min(len(words), len(others)))
    return ('... ' if at else '') + ' '.join(map(readable, words[at:at + 4]))[:200]


def calls_digest(calls):
    """The calls of get and peek as token_lines writes them: their count and
    the CRC-32 of their letters in order."""
    letters = ''.join(calls).encode('ascii')
    return '%d:%d' % (len(letters), zlib.crc32(letters))


def judge_against_byte_reader(case, trace, sequence_trace, stops, mixed, calls):
    """A report where json_next, the batch or a skip and the byte reader
    differ on the tokens, positions, lines or error of case, or on the calls
    that the readings make of a callback source; else None."""
    document_calls, sequence_calls = [], []
    expected_trace = byte_reader.trace(case, False, document_calls)
    expected_sequence_trace = byte_reader.trace(case, True, sequence_calls)
    for reading, got, expected in (('a document', trace, expected_trace),
                                   ('a sequence', sequence_trace, expected_sequence_trace),
                                   ('a document, then a sequence, with every call mixed', mixed,
                                    byte_reader.mixed(case, False) + ' | ' +
                                    byte_reader.mixed(case, True))):
        if got != expected:
            return ('tarnel and the byte reader differ on %r, read as %s\n'
                    '  byte reader: %s\n  tarnel:      %s'
                    % (case[:300], reading, first_difference(expected, got),
                       first_difference(got, expected)))
    expected_calls = calls_digest(document_calls) + ' ' + calls_digest(sequence_calls)
    if calls != expected_calls:
        return ('A callback source and the byte reader differ on the calls of get and peek for %r'
                '\n  byte reader, as a document and as a sequence: %s\n  tarnel:      %s'
                % (case[:300], expected_calls, calls))
    last_word = expected_trace.rsplit(' ', 1)[-1]
    expected_stops = ' '.join([last_word, last_word, expected_sequence_trace.rsplit(' ', 1)[-1]])
    if stops != expected_stops:
        return ('The batch or a skip stopped elsewhere than json_next on %r\n'
                '  json_next, as a document and as a sequence: %s\n'
                '  the batch, json_skip, json_skip in sequence: %s'
                % (case[:300], ' '.join(map(readable, expected_stops.split(' '))),
                   ' '.join(map(readable, stops.split(' ')))))
    return None


def judge(item):
    """How a case and its line of token_lines came out: 'accepted',
    'refused' or 'left out', or 'fault' and a report."""
    case, line = item
    (next_reading, batch_reading, sequence_reading, skip_reading, skips_reading, trace,
     sequence_trace, stops, mixed, calls, wrapper_reading, wrapper_batch_reading) = line.split('\t')
    report = judge_against_byte_reader(case, trace, sequence_trace, stops, mixed, calls)
    if report is not None:
        return 'fault', report
    if (wrapper_reading, wrapper_batch_reading) != (next_reading, batch_reading):
        return 'fault', ('The C++ wrapper and the C functions differ on %r\n'
                         '  json_next:           %s\n  parser::tokens():    %s\n'
                         '  json_next_batch:     %s\n  batched_tokens<5>:   %s'
                         % (case[:300], next_reading[:300], wrapper_reading[:300],
                            batch_reading[:300], wrapper_batch_reading[:300]))
    expected = python_tokens(case)
    batch = tarnel_tokens(batch_reading)
    one_by_one = tarnel_tokens(next_reading)
    expected_sequence = python_sequence(case)
    sequence = tarnel_sequence(sequence_reading)
    if one_by_one != without_names(batch):
        fault = 'json_next and json_next_batch differ'
    elif expected is None or expected_sequence is None:
        return 'left out', None
    elif batch != expected:
        fault = 'tarnel and Python differ'
    elif sequence != (expected_sequence[0], [without_names(v) for v in expected_sequence[1]]):
        fault = 'tarnel and Python differ on the sequence of values'
    elif skip_reading != ('ERR' if expected == 'ERR' else 'OK'):
        fault = 'json_skip and Python differ on the document'
    elif skips_reading != '%s %d' % (expected_sequence[0], len(expected_sequence[1])):
        fault = 'json_skip and Python differ on the sequence of values'
    else:
        return 'refused' if expected == 'ERR' else 'accepted', None
    return 'fault', ('%s on %r\n  Python:          %s\n  json_next:       %s\n'
                     '  json_next_batch: %s\n  Python sequence: %s\n  tarnel sequence: %s\n'
                     '  json_skip:       %s, %s'
                     % (fault, case[:300], str(expected)[:300], next_reading[:300],
                        batch_reading[:300], str(expected_sequence)[:300],
                        sequence_reading[:300], skip_reading, skips_reading))


def main():
    cases = make_cases()
    # token_lines reads the cases in parts, one at a time on each processor.
    parts = [cases[start:start + 500] for start in range(0, len(cases), 500)]

    def read_part(part):
        stdin = b''.join(struct.pack('<I', len(case)) + case for case in part)
        run = subprocess.run([program], input=stdin, stdout=subprocess.PIPE, check=True)
        return run.stdout.decode('ascii').split('\n')[:-1]

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as runs:
        lines = [line for part_lines in runs.map(read_part, parts) for line in part_lines]
    if len(lines) != len(cases):
        print('token_lines printed %d lines for %d cases' % (len(lines), len(cases)))
        return 1
    # The cases are judged apart from each other, so on every processor.
    with multiprocessing.Pool() as pool:
        outcomes = pool.map(judge, zip(cases, lines), chunksize=64)
    judged = {'accepted': 0, 'refused': 0, 'left out': 0}
    reports = []
    for outcome, report in outcomes:
        if outcome == 'fault':
            reports.append(report)
        else:
            judged[outcome] += 1
    for report in reports[:10]:
        print(report)
    faults = len(reports)
    print('%d cases (seed %d): %s; %d faults' % (len(cases), seed, ', '.join(
        '%d %s' % (count, what) for what, count in judged.items()), faults))
    if cli is not None:
        faults += check_reports(cases) + check_lines() + check_format() + check_tokens()
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
