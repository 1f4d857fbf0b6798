#!/usr/bin/env python3
"""Writes the binary fixtures of the golden transcripts from their records.

Run from anywhere: python3 tests/patches/binary/make_binary.py

Each document is a list of records in message text; it is written as a
binary document (NAME.pat) and, where a text twin is wanted, as the same
records in text (NAME_text.pat), both exactly as the program writes them,
so that each loads and writes back to itself byte for byte.

Binary form: a 32-bit little-endian format number 2, then the atoms: 0x5n
long 0-15, 0x11/0x12/0x14 long in 1/2/4 bytes (little-endian, 2 and 4
signed), 0x24 float (IEEE single), 0x7n or 0x31/0x32/0x34 symbol index
(0x9n, 0xD1/D2/D4 for $-symbols), the text and a NUL after an index's
first use, 0xA0 ";", 0xB0 ",", 0xCn $n.
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PATCHES = os.path.dirname(HERE)
FONT = 3 * 65536 + 9


def tokens(record):
    """Atoms of one record: ('long', n), ('float', x), ('symbol', text),
    ('dollar', n), ('dsym', text), ('semi',), ('comma',)."""
    out, word, escaped, i, quoted = [], None, False, 0, False

    def end():
        nonlocal word, escaped
        if word is None:
            return
        if not escaped and re.fullmatch(r'-?\d+', word):
            out.append(('long', int(word)))
        elif not escaped and re.fullmatch(r'-?(\d+\.\d*|\.\d+)', word):
            out.append(('float', float(word)))
        elif not escaped and re.fullmatch(r'\$[1-9]', word):
            out.append(('dollar', int(word[1])))
        elif not escaped and re.fullmatch(r'\$[1-9].+', word):
            out.append(('dsym', word[1:]))
        else:
            out.append(('symbol', word))
        word, escaped = None, False

    while i < len(record):
        c = record[i]
        if c == '\\' and i + 1 < len(record):
            word = (word or '') + record[i + 1]
            escaped = True
            i += 2
            continue
        if c == '"':
            quoted = not quoted
            word = word or ''
            escaped = True
        elif quoted:
            word += c
        elif c.isspace():
            end()
        elif c in ';,':
            end()
            out.append(('semi',) if c == ';' else ('comma',))
        else:
            word = (word or '') + c
        i += 1
    end()
    return out


def encode(records, number=2):
    return encode_text(''.join(r + ';' for r in records), number)


def encode_text(text, number=2):
    data = bytearray(struct.pack('<I', number))
    table = {}

    def index(short, long_, text):
        fresh = text not in table
        if fresh:
            table[text] = len(table)
        n = table[text]
        if n <= 15:
            data.append(short << 4 | n)
        elif n <= 255:
            data.extend([long_ << 4 | 1, n])
        elif n <= 32767:
            data.append(long_ << 4 | 2)
            data.extend(struct.pack('<h', n))
        else:
            data.append(long_ << 4 | 4)
            data.extend(struct.pack('<i', n))
        if fresh:
            data.extend(text.encode('latin-1') + b'\0')

    if True:
        for a in tokens(text):
            kind = a[0]
            if kind == 'long':
                n = a[1]
                if 0 <= n <= 15:
                    data.append(0x50 | n)
                elif 16 <= n <= 255:
                    data += bytes([0x11, n])
                elif -32768 <= n <= 32767:
                    data.append(0x12)
                    data += struct.pack('<h', n)
                else:
                    data.append(0x14)
                    data += struct.pack('<i', n)
            elif kind == 'float':
                data.append(0x24)
                data += struct.pack('<f', a[1])
            elif kind == 'symbol':
                index(0x7, 0x3, a[1])
            elif kind == 'dsym':
                index(0x9, 0xD, a[1])
            elif kind == 'dollar':
                data.append(0xC0 | a[1])
            elif kind == 'semi':
                data.append(0xA0)
            else:
                data.append(0xB0)
    return bytes(data)


def text(records):
    return ''.join(r + ';\r\n' for r in records).encode('latin-1')


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


# A loadbang into a message (a long of each size, a float, a comma) into a
# print: the same patch as binary and as text.
RUNS = [
    'kiv v2',
    '#N vpatcher 20 74 620 474',
    '#P newex 20 20 56 %d loadbang' % FONT,
    '#P message 20 50 170 %d hello 1.5 -5 70000 200 7 \\, world' % FONT,
    '#P newex 20 80 40 %d print' % FONT,
    '#P connect 2 0 1 0',
    '#P connect 1 0 0 0',
    '#P pop',
]

# Options, read from the preferences folder in the binary form.
OPTIONS = ['kiv debug 1']


def main():
    write(os.path.join(HERE, 'loadbang.pat'), encode(RUNS))
    write(os.path.join(HERE, 'loadbang_text.pat'), text(RUNS))
    prefs = os.path.join(HERE, 'options.pat.prefs')
    os.makedirs(prefs, exist_ok=True)
    write(os.path.join(prefs, 'kivoptions.txt'), encode(OPTIONS))
    write(os.path.join(HERE, 'options.pat'), encode([
        'kiv v2',
        '#N vpatcher 20 74 620 474',
        '#P newex 10 10 50 %d loadbang' % FONT,
        '#P newex 10 40 50 %d print options' % FONT,
        '#P connect 1 0 0 0',
        '#P pop',
    ]))

    # Damaged binary documents (tests/patches/errors).
    errors = os.path.join(PATCHES, 'errors')
    whole = encode(RUNS)
    # Cut inside the message box's long 70000: the boxes before it load.
    cut = whole.index(b'\x14\x70\x11\x01\x00') + 3
    write(os.path.join(errors, 'binary_truncated.pat'), whole[:cut])
    write(os.path.join(errors, 'binary_old_format.kvb'), b'\x01\x00\x00\x01' + whole[4:])
    write(os.path.join(errors, 'binary_bad_header.kvb'), b'\x04\x00\x00\x00' + whole[4:])
    # The print box's class named by an index not yet defined (127).
    at = whole.index(b'print\0') - 1
    write(os.path.join(errors, 'binary_bad_symbol.pat'), whole[:at] + b'\x31\x7f' + whole[at + 1:])


    # Seeds of the binary document fuzz target: the fixtures above, the
    # text documents' fixtures in the binary form, and every atom form.
    corpus = os.path.join(os.path.dirname(PATCHES), '..', 'fuzz', 'corpus', 'fuzz_binarydoc')
    corpus = os.path.normpath(corpus)
    os.makedirs(corpus, exist_ok=True)
    write(os.path.join(corpus, 'loadbang'), whole)
    write(os.path.join(corpus, 'options'), encode(OPTIONS))
    write(os.path.join(corpus, 'truncated'), whole[:cut])
    docs = os.path.join(PATCHES, 'documents')
    for name in sorted(os.listdir(docs)):
        with open(os.path.join(docs, name), encoding='latin-1') as f:
            write(os.path.join(corpus, name), encode_text(f.read()))
    forms = ' '.join('s%d' % i for i in range(300)) + ' 0 15 16 255 -1 32767 70000 1.5 $1 $1-x ;  , x'
    write(os.path.join(corpus, 'atom_forms'), encode_text(forms, 3))


if __name__ == '__main__':
    main()
