#!/usr/bin/env python3
"""Writes a collective file for the tests, independently of the program's own
writer (so the reader is checked against the format, not against itself).

usage: make_kvf.py OUT [--dir-tag TAG] ENTRY...
  ENTRY  NAME=TYPE:FLAGS:FILE         the bytes of FILE
         NAME=TYPE:FLAGS:=TEXT        the bytes of TEXT
         NAME=TYPE:FLAGS@OFFSET+SIZE  no bytes of its own: offset and size as
                                      given (entries pointing anywhere)
Entries' bytes follow the 16-byte header in order; the "dlst" directory
comes last (its tag TAG when given).
"""
import struct
import sys


def chunk(tag, data):
    return tag.encode('latin-1') + struct.pack('>I', 8 + len(data)) + data


def main():
    args = sys.argv[1:]
    out = args.pop(0)
    dir_tag = 'dlst'
    if args and args[0] == '--dir-tag':
        dir_tag = args[1]
        args = args[2:]
    payload = b''
    dires = b''
    for spec in args:
        name, rest = spec.split('=', 1)
        if '@' in rest:
            head, where = rest.split('@', 1)
            type_, flags = head.split(':')
            offset, size = (int(x) for x in where.split('+'))
        else:
            type_, flags, src = rest.split(':', 2)
            data = src[1:].encode('latin-1') if src.startswith('=') else open(src, 'rb').read()
            offset = 16 + len(payload)
            size = len(data)
            payload += data
        fields = chunk('fnam', name.encode('latin-1') + b'\0')
        fields += chunk('type', type_.encode('latin-1'))
        fields += chunk('of32', struct.pack('>I', offset))
        fields += chunk('sz32', struct.pack('>I', size))
        fields += chunk('flag', struct.pack('>I', int(flags)))
        dires += chunk('dire', fields)
    header = b'kv@c' + struct.pack('>III', 16, 1, 16 + len(payload))
    with open(out, 'wb') as f:
        f.write(header + payload + chunk(dir_tag, dires))


if __name__ == '__main__':
    main()
