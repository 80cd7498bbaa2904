"""Meeting notes of a given size, for the tests and benchmarks of big notes: headings, paragraphs,
bullet, numbered and check lists, about 120 characters a block, ending in a paragraph that names
the size. As editor blocks, as a note's stored document and as the Markdown a service would send."""

MB = 1_000_000

WORDS = ("we agreed the rollout starts in the north region first while finance reviews the budget and "
         "the vendor sends a revised quote before the steering meeting on thursday").split()


def _words(n, start):
    return " ".join(WORDS[(start + i) % len(WORDS)] for i in range(n)).capitalize()


def _section(n):
    """One topic of meeting notes as blocks (type, text, props)."""
    out = [("heading", f"Topic {n}: {_words(5, n)}", {"level": 2}),
           ("paragraph", f"{_words(60, n)}. {_words(12, n + 3)}.", {})]
    out += [("bulletListItem", f"{_words(14, n + i)} (owner {i})", {}) for i in range(5)]
    out += [("numberedListItem", f"{_words(10, n + 2 * i)}", {}) for i in range(3)]
    out += [("checkListItem", f"Follow up: {_words(8, n + i)}", {"checked": i == 0}) for i in range(2)]
    return out


def end_marker(size_mb):
    return f"End of the {size_mb:g} MB notes."


def blocks_of(size_mb):
    """Meeting notes of about `size_mb` MB of text, as (type, text, props), ending in end_marker."""
    blocks, total, n = [], 0, 0
    while total < size_mb * MB:
        for kind, text, props in _section(n):
            blocks.append((kind, text, props))
            total += len(text)
        n += 1
    blocks.append(("paragraph", end_marker(size_mb), {}))
    return blocks


def as_markdown(blocks):
    lines, previous = [], None
    for kind, text, props in blocks:
        in_list = kind.endswith("ListItem") and previous == kind
        if not in_list and lines:
            lines.append("")
        if kind == "heading":
            lines.append("#" * props["level"] + " " + text)
        elif kind == "bulletListItem":
            lines.append("- " + text)
        elif kind == "numberedListItem":
            lines.append("1. " + text)
        elif kind == "checkListItem":
            lines.append(("- [x] " if props["checked"] else "- [ ] ") + text)
        else:
            lines.append(text)
        previous = kind
    return "\n".join(lines) + "\n"


def as_document(blocks, prefix):
    """The editor's document for the blocks, block ids made of `prefix` and the index."""
    return [{"id": f"{prefix}-{i}", "type": kind, "props": props,
             "content": [{"type": "text", "text": text, "styles": {}}], "children": []}
            for i, (kind, text, props) in enumerate(blocks)]


# Keeps the longest gap between two frames of the page since `__frameGap.longest` was last reset,
# and when the page last drew.
WATCH_FRAMES = """
if (!window.__frameGap) {
  window.__frameGap = {last: performance.now(), longest: 0};
  const tick = () => {
    const f = window.__frameGap, now = performance.now();
    f.longest = Math.max(f.longest, now - f.last);
    f.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
"""

RESET_GAP = "window.__frameGap.longest = 0; window.__frameGap.last = performance.now();"

# The longest gap since the reset, counting the one still open; in milliseconds.
GAP_SINCE = """
const f = window.__frameGap, now = performance.now();
return Math.max(f.longest, now - f.last);
"""

# Whether the note's last block (the editor keeps an empty paragraph after it) reads arguments[0].
SHOWS_LAST = """
const blocks = document.querySelector('.notebook .ProseMirror > .bn-block-group');
let block = blocks && blocks.lastElementChild;
for (let i = 0; block && i < 2; i++, block = block.previousElementSibling)
  if (block.textContent === arguments[0]) return true;
return false;
"""
