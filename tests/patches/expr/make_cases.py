#!/usr/bin/env python3
"""Writes the golden patches of the expr family (expr and if) from the case
tables below: tests/patches/expr/*.pat.

Each case is one object under test, fed by one message box through a
`route 0 1 ...` whose outlet k goes to the object's inlet k, so the message
box text "1 5, 0 3" sends 5 to the second inlet and then 3 to the left one.
Outlet j of case c goes to a print labelled "cC.J". A loadbang and a
`t b b ...` fire the cases in table order. Extra objects (a table the
expressions read, a receive) are made first, their outlets printed with
their own labels.
The expected transcripts (NAME.out) are written by hand and checked by the
golden runner; rerun this script after changing a table.

usage: make_cases.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from patchdoc import case_table  # noqa: E402


B = '0 bang'

CASES = {
    # Priorities, associativity, and the type of every result.
    'priorities': [
        ('expr 1 + 2 * 3', 1, 1, B),
        ('expr (1 + 2) * 3', 1, 1, B),
        ('expr 10 - 4 - 3', 1, 1, B),
        ('expr 1 - 2 + 3', 1, 1, B),
        ('expr 100 / 10 / 5', 1, 1, B),
        ('expr 2 * 3 % 4', 1, 1, B),
        ('expr 7 % 4 * 2', 1, 1, B),
        ('expr 2 - -3', 1, 1, B),
        ('expr -$i1 * 2', 1, 1, '0 3'),
        ('expr -(1 + 2) * -2', 1, 1, B),
        ('expr 1 << 2 + 1', 1, 1, B),
        ('expr 1 + 1 < 3', 1, 1, B),
        ('expr 3 > 2 > 1', 1, 1, B),
        ('expr 1 < 2 == 1', 1, 1, B),
        ('expr 6 & 3 ^ 1 | 8', 1, 1, B),
        ('expr 1 || 0 && 0', 1, 1, B),
        ('expr 1 ^ 3', 1, 1, B),
        ('expr ~5 + !0 + !7', 1, 1, B),
        ('expr !2.5', 1, 1, B),
        ('expr ~2.9', 1, 1, B),
        ('expr $i1/2', 1, 1, '0 7'),
        ('expr $f1/2', 1, 1, '0 7'),
        ('expr $i1/2.', 1, 1, '0 7'),
        ('expr $i1 > 2.5', 1, 1, '0 3'),
        ('expr $i1 > 2', 1, 1, '0 3'),
        ('expr 2.5 == 2.5', 1, 1, B),
        ('expr 0.5 && 1', 1, 1, B),
        ('expr 1.5 || 0', 1, 1, B),
        ('expr 7.5 % 2', 1, 1, B),
        ('expr 6.9 & 3', 1, 1, B),
        ('expr 2.5 + 1', 1, 1, B),
        ('expr 3 * 0.5 - 1', 1, 1, B),
        ('expr 0x1F + 1', 1, 1, B),
        ('expr 0xFFFFFFFF', 1, 1, B),
        ('expr 2147483647 + 1', 1, 1, B),
        ('expr -2147483648 / -1', 1, 1, B),
        ('expr -2147483648 % -1', 1, 1, B),
        ('expr $i1 % 0', 1, 1, '0 5'),
        ('expr $i1 / 0', 1, 1, '0 7'),
        ('/ 0', 2, 1, '0 7'),
        ('expr $i1 / 0.', 1, 1, '0 7'),
        ('expr $f1 / 0', 1, 1, '0 5'),
        ('expr 5 % 0.5', 1, 1, B),
        ('expr $i1 << 33', 1, 1, '0 1'),
        ('expr 1 << -1', 1, 1, B),
        ('expr -8 >> 33', 1, 1, B),
        ('expr - - 3', 1, 1, B),
    ],
    # Every function with a plain argument and an edge one.
    'functions': [
        ('expr min(1, 2)', 1, 1, B),
        ('expr min(1, 1.)', 1, 1, B),
        ('expr max(2, 3.5)', 1, 1, B),
        ('expr max(3., 3)', 1, 1, B),
        ('expr int(3.9) + int(-3.9)', 1, 1, B),
        ('expr int(4000000000.)', 1, 1, B),
        ('expr int(sqrt(-1))', 1, 1, B),
        ('expr float(3)', 1, 1, B),
        ('expr float(2147483647)', 1, 1, B),
        ('expr pow(2, 10)', 1, 1, B),
        ('expr pow(2., 0.5)', 1, 1, B),
        ('expr pow(2, 31)', 1, 1, B),
        ('expr pow(2, -1)', 1, 1, B),
        ('expr sqrt(16)', 1, 1, B),
        ('expr exp(1)', 1, 1, B),
        ('expr exp(0)', 1, 1, B),
        ('expr log10(1000)', 1, 1, B),
        ('expr log10(0)', 1, 1, B),
        ('expr ln(1)', 1, 1, B),
        ('expr log(exp(2))', 1, 1, B),
        ('expr sin(0) + cos(0)', 1, 1, B),
        ('expr sin(3.14159265 / 2)', 1, 1, B),
        ('expr tan(0.785398)', 1, 1, B),
        ('expr asin(1)', 1, 1, B),
        ('expr acos(-1)', 1, 1, B),
        ('expr atan(1)', 1, 1, B),
        ('expr sinh(1)', 1, 1, B),
        ('expr cosh(0)', 1, 1, B),
        ('expr tanh(100)', 1, 1, B),
        ('expr atan2(1, 0)', 1, 1, B),
        ('expr atan2(0, -1)', 1, 1, B),
        ('expr fact(5)', 1, 1, B),
        ('expr fact(0)', 1, 1, B),
        ('expr fact(13)', 1, 1, B),
        ('expr fact(-3) + fact(40)', 1, 1, B),
        ('expr random(0, 1)', 1, 1, B),
        ('expr random(5, 5)', 1, 1, B),
        ('expr abs(-3)', 1, 1, B),
        ('expr abs(-2.5)', 1, 1, B),
        ('expr abs(-2147483648)', 1, 1, B),
        ('expr bitfill(3)', 1, 1, B),
        ('expr bitfill(2)', 1, 1, B),
        ('expr bitfill(255.9)', 1, 1, B),
        ('expr checksum(1, 2, 3)', 1, 1, B),
        ('expr sin($f1) * $f2 + sqrt(abs($f1))', 2, 1, '1 2, 0 -4'),
    ],
    # Inlets: the hot left one, cold ones of each kind, set, bang, lists.
    'inlets': [
        ('expr $i1 + $i2', 2, 1, '0 3, 1 5, 0 3, 0 2.9, 1 2.9, 0 bang'),
        ('expr $f1 + $f2', 2, 1, '1 2.5, 0 1, 1 2, 0 0.25'),
        ('expr $i1 * $f2', 2, 1, '1 1.5, 0 3'),
        ('expr $i1 + $i3', 3, 1, '1 5, 2 4, 0 1'),
        ('expr $i1 + 1', 1, 1, '0 bang, 0 set 5, 0 bang, 0 -2.5'),
        ('expr $f1', 1, 1, '0 2, 0 set 0.5, 0 bang'),
        ('expr $i1 - $i2', 2, 1, '0 3 4'),
        ('expr $i1', 1, 1, '0 symbol foo, 0 4'),
        ('expr $s1', 1, 1, '0 symbol foo'),
        ('expr $i1 + $i2', 2, 1, '1 symbol foo, 0 1'),
        ('expr $~1', 1, 1, B),
    ],
    # Table access by name and by symbol variable, and the table functions.
    'tables': [
        ('table et', 1, 1, '0 list 1 10, 0 list 2 20, 0 list 127 7'),
        ('expr et[1]', 1, 1, B),
        ('expr et[1.5]', 1, 1, B),
        ('expr et[1.25] + et[2.]', 1, 1, B),
        ('expr et[127.5]', 1, 1, B),
        ('expr et[129]', 1, 1, B),
        ('expr et[-5]', 1, 1, B),
        ('expr et[-1]', 1, 1, B),
        ('expr et[$i1] * 2', 1, 1, '0 2'),
        ('expr et[et[1] - 8]', 1, 1, B),
        ('expr size("et")', 1, 1, B),
        ('expr sum("et")', 1, 1, B),
        ('expr Sum("et", 1, 3)', 1, 1, B),
        ('expr Sum("et", -4, -1)', 1, 1, B),
        ('expr Sum("et", 3, 1)', 1, 1, B),
        ('expr avg("et")', 1, 1, B),
        ('expr Avg("et", 1, 3)', 1, 1, B),
        ('expr Avg("et", 2, 2)', 1, 1, B),
        ('expr store("et", 5, 42) + et[5]', 1, 1, B),
        ('expr store("et", -3, 9)', 1, 1, B),
        ('expr store("et", 133, 1)', 1, 1, B),
        ('table et', 1, 1, '0 0, 0 5'),
        ('expr $s1[$i2]', 2, 1, '0 bang, 1 2, 0 symbol et, 0 symbol nt'),
        ('expr size("$s1")', 1, 1, '0 bang, 0 symbol et'),
        ('expr $i1 + size($s2)', 2, 1, '1 symbol et, 0 1, 1 5'),
        ('expr nt[0]', 1, 1, B),
        ('expr size("nt") + 1', 1, 1, B),
        ('expr size(3) + 1', 1, 1, B),
        ('expr Sum("et", 1.5, 3) + 1', 1, 1, B),
        ('expr store("et", 1.5, 2) + 1', 1, 1, B),
        ('expr et[$s1]', 1, 1, '0 symbol foo'),
        ('expr sin("et")', 1, 1, B),
        ('expr "et" + 1', 1, 1, B),
    ],
    # Creation errors: each box is left without an object.
    'errors': [
        ('expr', 1, 1, B),
        ('expr (1 + 2', 1, 1, B),
        ('expr et[1', 1, 1, B),
        ('expr (1]', 1, 1, B),
        ('expr 1 )', 1, 1, B),
        ('expr foo(1)', 1, 1, B),
        ('expr foo + 1', 1, 1, B),
        ('expr $i10', 1, 1, B),
        ('expr $i0 + 1', 1, 1, B),
        ('expr $i1 + $f1', 1, 1, B),
        ('expr $x1', 1, 1, B),
        ('expr a = 1', 1, 1, B),
        ('expr sin(1, 2)', 1, 1, B),
        ('expr pow(2)', 1, 1, B),
        ('expr sin()', 1, 1, B),
        ('expr min(1,)', 1, 1, B),
        ('expr ()', 1, 1, B),
        ('expr et[]', 1, 1, B),
        ('expr [1]', 1, 1, B),
        ('expr 1 2', 1, 1, B),
        ('expr 1 ~ 2', 1, 1, B),
        ('expr 1 +', 1, 1, B),
        ('expr * 2', 1, 1, B),
        ('expr !', 1, 1, B),
        ('expr (1,2)', 1, 1, B),
        ('expr "foo" + 1', 1, 1, B),
        ('expr 1.2.3', 1, 1, B),
        ('expr 12abc', 1, 1, B),
        ('expr 0x', 1, 1, B),
        ('expr 1 @ 2', 1, 1, B),
        ('if 1 bang', 1, 1, B),
        ('if then bang', 1, 1, B),
        ('if $i1 + then bang', 1, 1, B),
    ],
    # if: then and else, out2, send, substituted values, failing conditions.
    'if': [
        ('if $i1 > 5 then bang else out2 bang', 1, 2, '0 7, 0 3'),
        ('if 1 then send ifr $i1', 1, 1, '0 4'),
        ('if $i1 > 5 then bang', 1, 1, '0 3, 0 9'),
        ('if $i1 == 3 then got $i1', 1, 1, '0 set 3, 0 bang'),
        ('if $i1 then $i1 $f2 $s3 else out2 none $f2', 3, 2, '1 2.5, 2 symbol x, 0 4, 0 0'),
        ('if $f1 > 0.5 then $f1', 1, 1, '0 0.7, 0 1, 0 0.25'),
        ('if $i1 then yes else no', 1, 1, '0 2.9, 0 0.5'),
        ('if $f1 then t else f', 1, 1, '0 -0., 0 0.'),
        ('if $f1 > 1 then $i1', 1, 1, '0 3'),
        ('if $i1 then out2 $i1 else $i1', 1, 2, '0 5, 0 0'),
        ('if nt[$i1] then x else y', 1, 1, '0 1'),
        ('if $s1 then $s1 $s2', 2, 1, '0 symbol foo bar'),
        ('if $i1 then $i1 else out2 $s2', 2, 2, '0 set 1 2, 1 symbol z, 0 0, 1 3'),
        ('if $i1 > $i2 then big $i1 $i2 else small', 2, 1, '1 3, 0 5, 0 2, 0 9 10'),
        ('if $i1 then out2 send ifr $i1 $i2', 2, 2, '1 8, 0 1'),
        ('if $i1 + $i3 then sum else none', 3, 1, '2 4, 0 0, 1 7'),
        ('if $i1 % 0 then x else y', 1, 1, '0 5'),
    ],
}

EXTRAS = {
    'if': [('r ifr', 1, 'ifr')],
}


def main():
    for name, cases in CASES.items():
        case_table(cases, os.path.join(HERE, name + '.pat'), EXTRAS.get(name, ()))


if __name__ == '__main__':
    main()
