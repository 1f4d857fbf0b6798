"""The patch document writer shared by the golden patch generators
(flow/, timing/, names/ and expr/ make_*.py).

A Patch collects boxes and cords in creation order and writes them as a
text patch document: boxes oldest first, then the cords, whose box numbers
count from the newest box (0) back, as the document format numbers them.
case_table writes the common layout of a table of cases.
"""

FONT = 3 * 65536 + 9


def esc(text):
    """Document text of message box content: separators become stored
    symbols."""
    text = text.replace('\\', '\\\\').replace('$', '\\$')
    text = text.replace(';', ' \\; ').replace(',', ' \\, ')
    return ' '.join(text.split())


def esc_object(text):
    """Document text of object box content, as the program writes it: a
    comma inside a word ("min(1,") stays in its word, escaped."""
    text = text.replace('\\', '\\\\').replace('$', '\\$')
    text = text.replace(';', '\\;').replace(',', '\\,')
    return ' '.join(text.split())


class Patch:
    def __init__(self):
        self.records = []  # box records, in order (a box may be several records)
        self.count = 0     # boxes
        self.cords = []    # (src, outlet, dst, inlet) in creation indices

    def box(self, kind, text, x, y):
        """A box record (kind: newex, message, ...); returns its index."""
        width = max(24, 6 * len(text) + 8)
        content = esc(text) if kind == 'message' else esc_object(text)
        self.records.append("#P %s %d %d %d %d %s;" % (kind, x, y, width, FONT, content))
        self.count += 1
        return self.count - 1

    def raw_box(self, records, x, y, text):
        """A box whose object writes records of its own first (newobj)."""
        width = max(24, 6 * len(text) + 8)
        self.records += records
        self.records.append("#P newobj %d %d %d %d %s;" % (x, y, width, FONT, esc_object(text)))
        self.count += 1
        return self.count - 1

    def obj(self, x, y, text):
        return self.box('newex', text, x, y)

    def msg(self, x, y, text):
        return self.box('message', text, x, y)

    def connect(self, a, o, b, i):
        self.cords.append((a, o, b, i))

    def write(self, path, height=600):
        n = self.count
        recs = ["kiv v2;", "#N vpatcher 20 74 820 %d;" % (74 + height)] + self.records
        recs += ["#P connect %d %d %d %d;" % (n - 1 - a, o, n - 1 - b, i)
                 for a, o, b, i in self.cords]
        recs.append("#P pop;")
        with open(path, 'w', newline='') as f:
            f.write("\r\n".join(recs) + "\r\n")


def case_table(table, path, extras=()):
    """One object per case, fed by one message box through a `route 0 1 ...`
    whose outlet k goes to the object's inlet k (so "1 5, 0 3" sends 5 to
    the second inlet, then 3 to the left one); outlet j of case c goes to a
    print labelled "cC.J". A loadbang and a `t b b ...` fire the cases in
    table order.

    table: (object text, inlets, outlets, message text); extras: objects
    made first (box text, outlets, label), their outlets printed with their
    own labels."""
    p = Patch()
    for n, (text, outs, label) in enumerate(extras):
        x = p.box('newex', text, 400 + 100 * n, 10)
        for j in range(outs):
            pr = p.box('newex', 'print %s.%d' % (label, j), 400 + 100 * n, 40)
            p.connect(x, j, pr, 0)
    lb = p.box('newex', 'loadbang', 10, 10)
    fan = p.box('newex', 't' + ' b' * len(table), 10, 40)
    p.connect(lb, 0, fan, 0)
    for c, (obj, nin, nout, msg) in enumerate(table, 1):
        y = 80 + 120 * (c - 1)
        m = p.box('message', msg, 10, y)
        r = p.box('newex', 'route ' + ' '.join(str(k) for k in range(nin)), 10, y + 25)
        o = p.box('newex', obj, 10, y + 50)
        p.connect(fan, len(table) - c, m, 0)
        p.connect(m, 0, r, 0)
        for k in range(nin):
            p.connect(r, k, o, k)
        for j in range(nout):
            pr = p.box('newex', 'print c%d.%d' % (c, j), 10 + 60 * j, y + 75)
            p.connect(o, j, pr, 0)
    p.write(path)
