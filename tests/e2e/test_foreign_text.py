"""Markup in the service's clean notes reaches the note as text: no script runs, nothing is fetched,
and the page's Content-Security-Policy backs that up."""
import pytest

from conftest import NO_EFFECTS, WATCH_VIOLATIONS, block_texts, foreign_text_effects, wait_for_note

FUSE = ".topbar .actions .btn.ghost"


def payloads(beacon):
    run = "window.__pwned=1"
    b = beacon.base
    return [
        f'<img src="{b}/img" onerror="{run}">',
        f'<video src="{b}/video" onerror="{run}"></video>',
        f"<script>{run};fetch('{b}/script')</script>",
        f'<iframe src="{b}/iframe"></iframe>',
        f'<svg onload="{run}"><circle r="1"/></svg>',
        f"[click](javascript:{run})",
        f"![remote]({b}/markdown-image)",
    ]


def hostile_markdown(beacon):
    """Each payload in a paragraph, a list item, a nested list item, a table cell, a quote and a heading."""
    parts = []
    for p in payloads(beacon):
        cell = p.replace("|", "\\|")
        parts += [p, f"- item {p}\n  - nested {p}", f"| head |\n|---|\n| {cell} |", f"> {p}", f"## {p}"]
    return "\n\n".join(parts)


def set_transcript(s, text):
    # The transcript box is the user's own text, which the stand-in's fuse reply carries back.
    s.script("""
      const box = document.querySelector('.transcript-edit');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, arguments[0]);
      box.dispatchEvent(new Event('input', {bubbles: true}));""", text)


@pytest.mark.parametrize("button,status", [("Add to note", "Added the clean notes to your note."),
                                           ("Replace", "Replaced the note with the clean notes.")])
def test_markup_from_the_service_arrives_as_text(signed_in_app, home, beacon, button, status):
    s = signed_in_app().session
    s.script(WATCH_VIOLATIONS)
    set_transcript(s, hostile_markdown(beacon))
    s.click(s.find(FUSE))
    s.wait_for("return (document.querySelector('.clean-notes')?.textContent || '').includes('<svg onload');")

    press = [b for b in s.find_all(".panel-actions .btn") if s.text(b) == button][0]
    s.click(press)
    s.wait_for(f"return document.querySelector('.status-text').textContent === {status!r};")
    notes = wait_for_note(home, lambda n: any("<svg onload" in t for x in n.values() for t in block_texts(x["blocks"])))

    # Give any load or handler the time it would need, then look.
    s.async_script("setTimeout(arguments[0], 1000);")
    assert foreign_text_effects(s, beacon) == NO_EFFECTS
    assert s.script("return document.querySelectorAll('.notebook :is(img, video, audio, iframe, script, svg, object)')"
                    ".length;") == 0
    texts = "\n".join(t for x in notes.values() for t in block_texts(x["blocks"]))
    for p in payloads(beacon):
        if p.startswith("<"):
            assert p in texts
    assert "click" in texts and "remote" in texts and "javascript:" not in texts
    shown = s.script("return document.querySelector('.notebook').textContent;")
    assert f'<img src="{beacon.base}/img" onerror="window.__pwned=1">' in shown
