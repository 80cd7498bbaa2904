"""Large notes through the note commands: every answer and every file written is the same, byte for
byte, as the program has always given (digests below, taken from it before the JSON reader's
rework), and the reader's errors keep their texts and positions deep inside a large note.

Regenerate the digests with `python3 test_big_notes.py PATH/TO/brimnote-dispatch` (only when an
answer is meant to change)."""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_notes import nested, note_text, shapes  # noqa: E402
from conftest import Dispatch, base_env  # noqa: E402

QUERIES = {"small-values": "\u00e9t\u00e9", "small-values-lines": "x y", "deep-nesting": "leaf",
           "long-strings": "caf\u00e9 \u2014", "realistic": "quoted"}

# step -> first 16 hex digits of the SHA-256 of the answer line or file.
EXPECTED = {
    'small-values: load': 'b03f1eb36117b772',
    'small-values: list': '8d4cad3473aa9895',
    'small-values: search': '0a1cc2ed4a17e601',
    'small-values: rename': 'a9e29178828dfc53',
    'small-values: renamed file': 'aca21a418cbea41d',
    'small-values: load after rename': 'b03f1eb36117b772',
    'small-values: save': 'a9e29178828dfc53',
    'small-values: saved file': 'cbff835886619053',
    'small-values: load after save': 'b03f1eb36117b772',
    'small-values: rename back': 'a9e29178828dfc53',
    'small-values: renamed back file': '15d17be45cf1714b',
    'small-values-lines: load': '1e3cc63f66b9844c',
    'small-values-lines: list': '8d4cad3473aa9895',
    'small-values-lines: search': '36836fd92cd225aa',
    'small-values-lines: rename': 'a9e29178828dfc53',
    'small-values-lines: renamed file': '5de22e0734a8feaf',
    'small-values-lines: load after rename': '1e3cc63f66b9844c',
    'small-values-lines: save': 'a9e29178828dfc53',
    'small-values-lines: saved file': 'e9619a5926dfaa6b',
    'small-values-lines: load after save': '1e3cc63f66b9844c',
    'small-values-lines: rename back': 'a9e29178828dfc53',
    'small-values-lines: renamed back file': 'f2dd5b3dd73885b8',
    'deep-nesting: load': 'ce3f1c78a8b44adb',
    'deep-nesting: list': '8d4cad3473aa9895',
    'deep-nesting: search': 'dba4b69d78fab720',
    'deep-nesting: rename': 'a9e29178828dfc53',
    'deep-nesting: renamed file': 'd932ba0ee22595a8',
    'deep-nesting: load after rename': 'ce3f1c78a8b44adb',
    'deep-nesting: save': 'a9e29178828dfc53',
    'deep-nesting: saved file': 'ca634fcf2d4704d2',
    'deep-nesting: load after save': 'ce3f1c78a8b44adb',
    'deep-nesting: rename back': 'a9e29178828dfc53',
    'deep-nesting: renamed back file': 'dcbbdca57f00116b',
    'long-strings: load': '5652d34f70f9cb24',
    'long-strings: list': '8d4cad3473aa9895',
    'long-strings: search': 'f9d7ca75a5f9918f',
    'long-strings: rename': 'a9e29178828dfc53',
    'long-strings: renamed file': '1f70db9eab169a2c',
    'long-strings: load after rename': '5652d34f70f9cb24',
    'long-strings: save': 'a9e29178828dfc53',
    'long-strings: saved file': 'ff6cb0391a8e59b3',
    'long-strings: load after save': '5652d34f70f9cb24',
    'long-strings: rename back': 'a9e29178828dfc53',
    'long-strings: renamed back file': '15a2d311d0acaefb',
    'realistic: load': '7a82b82b95efe38b',
    'realistic: list': '7c4dcc816b410713',
    'realistic: search': 'cbf285dfb3b757a0',
    'realistic: rename': 'a9e29178828dfc53',
    'realistic: renamed file': 'a422c34eae8badc2',
    'realistic: load after rename': '7a82b82b95efe38b',
    'realistic: save': 'a9e29178828dfc53',
    'realistic: saved file': '0c240ff90de18055',
    'realistic: load after save': '7a82b82b95efe38b',
    'realistic: rename back': 'a9e29178828dfc53',
    'realistic: renamed back file': 'c776aff67573fb18',
}


def digest(text):
    return hashlib.sha256(text.encode() if isinstance(text, str) else text).hexdigest()[:16]


def without_times(text):
    """A file written by save_note, its clock readings blanked (the first ones are the note's own)."""
    return re.sub(r'"created":\d+,"updated":\d+', '"created":T,"updated":T', text, count=1)


def run_shape(dispatch, home, name, file_text, blocks_text):
    """The commands of one note, in order: what each answered and what the file then held."""
    notes = os.path.join(home, "qv-brimnote", "notes")
    os.makedirs(notes)
    path = os.path.join(notes, "big.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write(file_text)

    def stored():
        with open(path, encoding="utf-8") as f:
            return f.read()

    steps = []
    run = Dispatch(base_env(home), program=dispatch)
    try:
        steps.append(("load", run.call('load_note {"id":"big"}', 120)))
        steps.append(("list", run.call("list_notes {}", 120)))
        steps.append(("search", run.call("search_notes " + json.dumps({"query": QUERIES[name]}), 120)))
        steps.append(("rename", run.call('rename_note {"id":"big","title":"  Renamed \\u00e9\\t "}', 120)))
        steps.append(("renamed file", stored()))
        steps.append(("load after rename", run.call('load_note {"id":"big"}', 120)))
        steps.append(("save", run.call("save_note " + json.dumps({"id": "big", "title": "Saved", "blocks": blocks_text}), 120)))
        steps.append(("saved file", without_times(stored())))
        steps.append(("load after save", run.call('load_note {"id":"big"}', 120)))
        steps.append(("rename back", run.call('rename_note {"id":"big","title":" "}', 120)))
        steps.append(("renamed back file", without_times(stored())))
    finally:
        run.finish()
    return steps


def shape_digests(dispatch):
    out = {}
    for name, (file_text, blocks_text) in shapes().items():
        home = tempfile.mkdtemp(prefix="brimnote-big-")
        try:
            for step, answer in run_shape(dispatch, home, name, file_text, blocks_text):
                out[f"{name}: {step}"] = digest(answer)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return out


def test_large_notes_answer_as_they_always_have():
    got = shape_digests(None)
    assert got == EXPECTED


# ---- Errors deep inside large notes ---------------------------------------------------------------

def big_blocks():
    return shapes(small=1 << 20, realistic=1 << 20)


ERRORS = [
    ('truncated file', 'err EOF while parsing a string at line 1 column 699587'),
    ('truncated file, lines', 'err EOF while parsing a value at line 1824 column 116'),
    ('duplicate member after the blocks', 'err duplicate field `title` at line 1 column 1049266'),
    ('wrong type after the blocks', 'err invalid type: string "x", expected a boolean at line 1 column 1049256'),
    ('record error before a syntax error', 'err trailing comma at line 1 column 1049268'),
    ('missing id', 'err missing field `id` at line 1 column 1049258'),
    ('bad number deep in the blocks', 'err invalid number at line 1 column 25498'),
    ('bad escape in a long note', 'err invalid escape at line 8 column 56'),
    ('entities of another type', 'err invalid type: map, expected a sequence at line 1 column 1049230'),
    ('number out of range', 'err number out of range at line 14 column 27'),
    ('control character in a string', 'err control character (\\u0000-\\u001F) found while parsing a string at line 8 column 16'),
    ('file 128 levels deep', 'err recursion limit exceeded at line 1 column 971'),
    ('file 128 levels deep in a long note', 'err recursion limit exceeded at line 1 column 980'),
    ('array form with too many members', 'err trailing characters at line 1 column 1049138'),
    ('array form', '5c36594738106a67'),
    ('blocks with trailing comma', 'err bad blocks json: trailing comma at line 3711 column 2'),
    ('blocks truncated', 'err bad blocks json: EOF while parsing a string at line 1 column 1049098'),
    ('blocks 127 levels deep', 'err bad blocks json: recursion limit exceeded at line 3711 column 882'),
    ('blocks with a value at level 127', 'err bad blocks json: recursion limit exceeded'),
    ('blocks 128 levels deep', 'err bad blocks json: recursion limit exceeded at line 1 column 894'),
    ('blocks with a lone surrogate', 'err bad blocks json: lone leading surrogate in hex escape at line 1 column 1783'),
]


def error_cases():
    """(what, note file text or None, command line): the answer each gets."""
    s = big_blocks()
    small_file, small_blocks = s["small-values-lines"]
    real_file, real_blocks = s["realistic"]
    late = real_file[:-1]
    return [
        ("truncated file", real_file[: len(real_file) * 2 // 3], 'load_note {"id":"big"}'),
        ("truncated file, lines", small_file[: len(small_file) // 2], 'load_note {"id":"big"}'),
        ("duplicate member after the blocks", late + ',"title":"again"}', 'load_note {"id":"big"}'),
        ("wrong type after the blocks", real_file.replace('"custom_title":false', '"custom_title":"x"'),
         'rename_note {"id":"big","title":"t"}'),
        ("record error before a syntax error", real_file.replace('"created":', '"created":"x","c":', 1)[:-1] + ",}",
         'load_note {"id":"big"}'),
        ("missing id", real_file.replace('"id":"big",', '"i":"big",', 1), 'load_note {"id":"big"}'),
        ("bad number deep in the blocks", real_file.replace('"level":2', '"level":02', 1), 'load_note {"id":"big"}'),
        ("bad escape in a long note", small_file.replace('"\\n"', '"\\x"', 1), 'rename_note {"id":"big","title":"t"}'),
        ("entities of another type", real_file.replace('"entities":["Ann"]', '"entities":{"a":["Ann"]}'),
         'rename_note {"id":"big","title":"t"}'),
        ("number out of range", small_file.replace("1e3", "1e400", 1), 'load_note {"id":"big"}'),
        ("control character in a string", small_file.replace('"x y"', '"x\ty"', 1), 'load_note {"id":"big"}'),
        ("file 128 levels deep", note_text(nested(127)), 'load_note {"id":"big"}'),
        ("file 128 levels deep in a long note", real_file.replace('"children":[]', '"children":' + nested(126), 1),
         'load_note {"id":"big"}'),
        ("array form with too many members", '["big","t",1,2,' + real_blocks + ',null,[],false,0]', 'load_note {"id":"big"}'),
        ("array form", '["big","t",1,2,' + small_blocks + ']', 'load_note {"id":"big"}'),
        ("blocks with trailing comma", None,
         "save_note " + json.dumps({"id": "big", "title": "t", "blocks": small_blocks[:-1] + ",]"})),
        ("blocks truncated", None, "save_note " + json.dumps({"id": "big", "title": "t", "blocks": real_blocks[:-9]})),
        ("blocks 127 levels deep", None,
         "save_note " + json.dumps({"id": "big", "title": "t", "blocks": "[" + small_blocks + "," + nested(126) + "]"})),
        ("blocks with a value at level 127", None,
         "save_note " + json.dumps({"id": "big", "title": "t", "blocks": "[" + small_blocks + "," + nested(125) + "]"})),
        ("blocks 128 levels deep", None, "save_note " + json.dumps({"id": "big", "title": "t", "blocks": nested(128)})),
        ("blocks with a lone surrogate", None,
         "save_note " + json.dumps({"id": "big", "title": "t", "blocks": real_blocks.replace("quoted", "\\udc00", 1)})),
    ]


def error_answers(dispatch):
    out = []
    for what, file_text, line in error_cases():
        home = tempfile.mkdtemp(prefix="brimnote-big-")
        try:
            notes = os.path.join(home, "qv-brimnote", "notes")
            os.makedirs(notes)
            if file_text is not None:
                with open(os.path.join(notes, "big.json"), "w", encoding="utf-8") as f:
                    f.write(file_text)
            run = Dispatch(base_env(home), program=dispatch)
            try:
                answer = run.call(line, 120)
                out.append((what, answer if len(answer) < 200 else digest(answer)))
            finally:
                run.finish()
            # A refused save or rename writes nothing.
            if file_text is not None:
                with open(os.path.join(notes, "big.json"), encoding="utf-8") as f:
                    assert f.read() == file_text, what
            else:
                assert not os.path.exists(os.path.join(notes, "big.json")), what
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return out


def test_errors_inside_large_notes_keep_their_texts_and_positions():
    assert error_answers(None) == ERRORS


if __name__ == "__main__":
    program = os.path.abspath(sys.argv[1])
    print("EXPECTED = {")
    for step, value in shape_digests(program).items():
        print(f"    {step!r}: {value!r},")
    print("}")
    print("ERRORS = [")
    for what, answer in error_answers(program):
        print(f"    ({what!r}, {answer!r}),")
    print("]")
