"""Large hand-made notes, generated the same way on every run (seeded), for the note commands' answer
test and the note JSON bench.

Each shape gives the note file's text and the blocks text the page would send for the same
document. The small-values note is written the way a person or another program might leave it
(keys out of order, a key given twice, escapes, every number form, blanks and line breaks), so the
reader's slow paths are taken; the realistic note is written as this program writes its files."""
import json
import random

WORDS = ("budget renewal roadmap meeting client project quote follow call action owner review team "
         "timeline scope risk decision launch pricing contract discount invoice hiring design "
         "caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u2014 \u201cquoted\u201d \U0001F600 \u00fcber").split()


def note_text(blocks_text, note_id="big", title="Big note", created=1700000000000, updated=1700000000001,
              tail=',"space":null,"entities":["Ann"],"custom_title":false'):
    """A note file around a blocks text, written as given."""
    return ('{"id":' + json.dumps(note_id) + ',"title":' + json.dumps(title) + f',"created":{created}'
            f',"updated":{updated},"blocks":' + blocks_text + tail + '}')


# ---- Small values ---------------------------------------------------------------------------------

SCALARS = ["0", "1", "-1", "7", "42", "-0", "0.5", "-2.25", "1e3", "1E+2", "2.5e-3", "1.50", "100.0",
           "18446744073709551615", "-9223372036854775808", "18446744073709551616", "123456789012345678901234",
           "true", "false", "null", '""', '"a"', '"ab"', '"x y"', '"\\u00e9"', '"\\n"', '"\\/"', '"\\"q\\""',
           '"\\ud83d\\ude00"', '"\u00e9t\u00e9"', '"\\u0001"', '"\\t\\b\\f\\r"', "[]", "{}", "[1]", '{"k":1}']
KEYS = ["a", "b", "c", "id", "t", "text", "z", "k1", "k2", "\u00e9", "A", "_", "type", "x\\u0041", "n"]


def small_value(rng, depth=0):
    r = rng.random()
    if depth < 3 and r < 0.18:
        return "[" + ",".join(small_value(rng, depth + 1) for _ in range(rng.randrange(0, 5))) + "]"
    if depth < 3 and r < 0.36:
        return small_object(rng, depth + 1)
    return rng.choice(SCALARS)


def small_object(rng, depth):
    keys = rng.sample(KEYS, rng.randrange(1, 6))
    if rng.random() < 0.1:
        keys.append(keys[0])  # given twice: the last one counts
    return "{" + ",".join(f'"{k}":{small_value(rng, depth)}' for k in keys) + "}"


def small_values_blocks(size, seed=1, blanks=False):
    """An array of small objects and values, `size` bytes or a little more."""
    rng = random.Random(seed)
    parts, total = [], 2
    sep = ",\n  " if blanks else ","
    while total < size:
        part = small_object(rng, 1) if rng.random() < 0.7 else small_value(rng, 1)
        parts.append(part)
        total += len(part.encode()) + len(sep)
    return ("[\n  " if blanks else "[") + sep.join(parts) + ("\n]" if blanks else "]")


# ---- Deep nesting ---------------------------------------------------------------------------------

def nested(levels, inner='"leaf"', seed=0):
    """`levels` containers around `inner`, objects and arrays taking turns, keys unsorted."""
    text = inner
    for level in range(levels):
        if (level + seed) % 2:
            text = '{"z":0,"k":' + text + ',"a":true}'
        else:
            text = "[1," + text + ',"x"]'
    return text


def deep_blocks(count=400, seed=3):
    """An array of `count` deeply nested values: the deepest, an empty array, at level 126 of the
    document, as deep as save_note takes it (the note file around it is then as deep as the reader
    goes)."""
    rng = random.Random(seed)
    return "[" + ",".join(nested(rng.randrange(100, 125), seed=i) for i in range(count - 1)) + \
        "," + nested(124, "[]") + "]"


# ---- Long strings ---------------------------------------------------------------------------------

def long_string(rng, size):
    pieces = ["plain ascii text ", "\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u20ac", "\\ud83d\\ude00",
              "\\u0007", "\\t", "caf\u00e9 ", "\u2014", "\U0001F600", "\u2028"]
    out, total = [], 0
    while total < size:
        p = pieces[0] if rng.random() < 0.7 else rng.choice(pieces)
        out.append(p)
        total += len(p.encode())
    return '"' + "".join(out) + '"'


def long_string_blocks(seed=5):
    rng = random.Random(seed)
    return ('[{"type":"paragraph","content":[{"type":"text","text":' + long_string(rng, 3 << 20) +
            ',"styles":{}}],"children":[]},{"text":' + long_string(rng, 1 << 20) + ',"id":"b2"},' +
            long_string(rng, 512 << 10) + "]")


# ---- A realistic note -----------------------------------------------------------------------------

def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def inline_content(rng):
    runs = []
    for _ in range(rng.randrange(1, 5)):
        r = rng.random()
        if r < 0.1:
            runs.append({"type": "link", "href": f"https://example.com/{rng.randrange(10000)}",
                         "content": [{"type": "text", "text": sentence(rng, 2), "styles": {}}]})
        else:
            styles = {} if r < 0.7 else rng.choice([{"bold": True}, {"italic": True}, {"bold": True, "underline": True},
                                                     {"textColor": "red"}, {"code": True}])
            runs.append({"type": "text", "text": sentence(rng, rng.randrange(3, 30)), "styles": styles})
    return runs


def block(rng, depth=0):
    kind = rng.choices(["paragraph", "heading", "bulletListItem", "numberedListItem", "checkListItem"],
                       [60, 10, 15, 8, 7])[0]
    props = {"textColor": "default", "backgroundColor": "default", "textAlignment": "left"}
    if kind == "heading":
        props["level"] = rng.randrange(1, 4)
    if kind == "checkListItem":
        props["checked"] = rng.random() < 0.5
    children = []
    if kind.endswith("ListItem") and depth < 3 and rng.random() < 0.2:
        children = [block(rng, depth + 1) for _ in range(rng.randrange(1, 3))]
    ident = "%08x-%04x-4%03x-a%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                              rng.getrandbits(12), rng.getrandbits(48))
    return {"id": ident, "type": kind, "props": props, "content": inline_content(rng), "children": children}


def realistic_document(size, seed=7):
    rng = random.Random(seed)
    blocks, total = [], 2
    while total < size:
        b = block(rng)
        blocks.append(b)
        total += len(json.dumps(b, ensure_ascii=False, separators=(",", ":")).encode()) + 1
    return blocks


def page_text(document):
    """The blocks text as the page sends it: JSON.stringify's order and escapes."""
    return json.dumps(document, ensure_ascii=False, separators=(",", ":"))


def written_text(document):
    """The blocks as this program writes them: keys in byte order."""
    return json.dumps(document, ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def shapes(small=10 << 20, realistic=5700 << 10):
    """name -> (note file text, blocks text the page sends for the same document)."""
    smalls = small_values_blocks(small)
    deep = deep_blocks()
    lines = small_values_blocks(small // 4, seed=2, blanks=True)
    longs = long_string_blocks()
    document = realistic_document(realistic)
    return {
        "small-values": (note_text(smalls), smalls),
        "small-values-lines": (note_text(lines), lines),
        "deep-nesting": (note_text(deep), deep),
        "long-strings": (note_text(longs), longs),
        "realistic": (note_text(written_text(document), title="Quarterly planning"), page_text(document)),
    }
