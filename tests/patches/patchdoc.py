"""The patch document writer shared by the golden patch generators
(flow/make_cases.py, timing/make_patches.py).

A Patch collects boxes and cords in creation order and writes them as a
text patch document: boxes oldest first, then the cords, whose box numbers
count from the newest box (0) back, as the document format numbers them.
"""

FONT = 3 * 65536 + 9


def esc(text):
    """Document text of box content: separators become stored symbols."""
    text = text.replace('\\', '\\\\').replace('$', '\\$')
    text = text.replace(';', ' \\; ').replace(',', ' \\, ')
    return ' '.join(text.split())


class Patch:
    def __init__(self):
        self.boxes = []  # records, oldest first
        self.cords = []  # (src, outlet, dst, inlet) in creation indices

    def box(self, kind, text, x, y):
        """A box record (kind: newex, message, ...); returns its index."""
        width = max(24, 6 * len(text) + 8)
        self.boxes.append("#P %s %d %d %d %d %s;" % (kind, x, y, width, FONT, esc(text)))
        return len(self.boxes) - 1

    def obj(self, x, y, text):
        return self.box('newex', text, x, y)

    def msg(self, x, y, text):
        return self.box('message', text, x, y)

    def connect(self, a, o, b, i):
        self.cords.append((a, o, b, i))

    def write(self, path, height=600):
        n = len(self.boxes)
        recs = ["kiv v2;", "#N vpatcher 20 74 820 %d;" % (74 + height)] + self.boxes
        recs += ["#P connect %d %d %d %d;" % (n - 1 - a, o, n - 1 - b, i)
                 for a, o, b, i in self.cords]
        recs.append("#P pop;")
        with open(path, 'w', newline='') as f:
            f.write("\r\n".join(recs) + "\r\n")
