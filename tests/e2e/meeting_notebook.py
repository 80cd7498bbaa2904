"""A notebook as a heavy user's data folder holds it: a year of meeting notes (3,000 by default, about
14 MB), each with a title, headings, attendee and action-item lists, prose with links, and times
spread over the working days of the year. The notes are written as the program writes its note
files, so a test or a benchmark starts the program on them directly; the same seed gives the same
notebook."""
import json
import os
import random
import time
import uuid

DAY_MS = 86_400_000

PEOPLE = ["Ann Lee", "Ben Ortiz", "Chloe Park", "Dev Raman", "Elif Demir", "Femi Ade", "Grace Wu", "Hugo Brandt",
          "Ines Costa", "Jonah Reid", "Kaito Mori", "Lena Fischer", "Mateo Silva", "Nora Haddad", "Owen Price",
          "Priya Nair", "Quinn Taylor", "Rosa Marin", "Sam Okafor", "Tara Byrne"]
CUSTOMERS = ["Harbour Ltd", "Quill & Co", "Northwind Freight", "Bluegate Health", "Copperleaf Foods",
             "Meridian Bank", "Tallow Studios", "Redfern Mining", "Asterion Labs", "Greenway Councils"]
TOPICS = ["the renewal terms", "the pricing page", "the Q3 roadmap", "the onboarding flow", "the data migration",
          "the security review", "the hiring plan", "the support backlog", "the offsite agenda", "the API limits",
          "the invoice dispute", "the pilot results", "the launch checklist", "the contract redlines",
          "the warehouse rollout", "the mobile release"]
KINDS = ["Weekly sync", "Pricing call", "Customer check-in", "1:1", "Design review", "Sprint planning",
         "Retro", "Board prep", "Sales pipeline review", "Incident review", "Vendor call", "All hands"]
SENTENCES = [
    "{p} walked us through {t} and the open questions that came out of last week.",
    "{c} asked whether {t} could move up a month; we said we would check capacity first.",
    "We agreed that {t} needs one owner, and {p} took it on for now.",
    "The main risk is timing: if {t} slips, the invoice for {c} slips with it.",
    "{p} shared numbers from the pilot with {c}; adoption is up but support tickets doubled.",
    "Nobody had read the draft of {t} yet, so we spent the first ten minutes on it.",
    "{c} wants a written summary of {t} before their board meets at the end of the month.",
    "We parked the discussion of {t} until legal has looked at the wording.",
    "{p} thinks the estimate for {t} is too low by about a third.",
    "Good energy overall; {c} said this was the most useful call so far.",
]
ACTIONS = [
    "Follow up on {t} with {c}",
    "{p} to follow up on {t} by Friday",
    "Send {c} the notes and follow up on the open points",
    "Draft a one-pager on {t}",
    "Book a follow-up call with {c} about {t}",
    "Check the numbers for {t} with finance",
]
RECAP = "Send the recap to everyone who attended"
LINKS = ["https://docs.example.com/{slug}", "https://tracker.example.com/browse/{key}-{num}",
         "https://crm.example.com/accounts/{slug}"]


def _text(text, **styles):
    return {"type": "text", "text": text, "styles": styles}


def _block(rng, kind, content, **props):
    base = {"backgroundColor": "default", "textAlignment": "left", "textColor": "default"}
    if kind in ("heading",):
        base["level"] = props.pop("level", 2)
        base["isToggleable"] = False
    if kind == "checkListItem":
        base["checked"] = props.pop("checked", False)
    base.update(props)
    return {"id": str(uuid.UUID(int=rng.getrandbits(128), version=4)), "type": kind, "props": base,
            "content": content, "children": []}


def _fill(rng, template):
    return template.format(p=rng.choice(PEOPLE), c=rng.choice(CUSTOMERS), t=rng.choice(TOPICS))


def _paragraph(rng):
    parts = [_text(" ".join(_fill(rng, rng.choice(SENTENCES)) for _ in range(rng.randint(1, 3))) + " ")]
    if rng.random() < 0.5:
        slug = rng.choice(TOPICS).split()[-1]
        href = rng.choice(LINKS).format(slug=slug, key=slug[:3].upper(), num=rng.randint(10, 999))
        parts.append({"type": "link", "href": href, "content": [_text(f"{slug} notes")]})
        parts.append(_text(" has the details."))
    return _block(rng, "paragraph", parts)


def note_blocks(rng, title, attendees):
    # The title is the note's first line, as the program names a note.
    blocks = [_block(rng, "heading", [_text(title)], level=1), _block(rng, "heading", [_text("Attendees")], level=2)]
    blocks += [_block(rng, "bulletListItem", [_text(p)]) for p in attendees]
    blocks.append(_block(rng, "heading", [_text("Notes")], level=2))
    for _ in range(rng.randint(2, 3)):
        blocks.append(_paragraph(rng))
        if rng.random() < 0.3:
            blocks.append(_block(rng, "heading", [_text(rng.choice(TOPICS).capitalize())], level=3))
    blocks.append(_block(rng, "heading", [_text("Decisions")], level=2))
    for _ in range(rng.randint(1, 2)):
        blocks.append(_block(rng, "numberedListItem", [_text(_fill(rng, "Go ahead with {t} as discussed with {c}."))]))
    blocks.append(_block(rng, "heading", [_text("Action items")], level=2))
    for _ in range(rng.randint(2, 3)):
        blocks.append(_block(rng, "checkListItem", [_text(_fill(rng, rng.choice(ACTIONS)))],
                             checked=rng.random() < 0.4))
    # Most meetings end with the team's usual last step.
    if rng.random() < 0.85:
        blocks.append(_block(rng, "checkListItem", [_text(RECAP)], checked=rng.random() < 0.7))
    return blocks


def write_notebook(home, count=3000, seed=35, days=365, now_ms=None):
    """Writes `count` notes into the data folder under `home`; returns their (id, title), newest last."""
    rng = random.Random(seed)
    folder = os.path.join(home, "qv-brimnote", "notes")
    os.makedirs(folder, exist_ok=True)
    now_ms = now_ms if now_ms is not None else int(time.time() * 1000)
    # Meetings on working days, from a year ago up to an hour ago, oldest first.
    start = now_ms - days * DAY_MS
    times = sorted(start + rng.randrange(days * DAY_MS - 3_600_000) for _ in range(count))
    notes = []
    for i, at in enumerate(times):
        customer = rng.choice(CUSTOMERS)
        kind = rng.choice(KINDS)
        title = f"{kind} — {customer}" if kind != "1:1" else f"1:1 with {rng.choice(PEOPLE)}"
        attendees = rng.sample(PEOPLE, rng.randint(2, 4))
        note_id = f"note-{i:05d}"
        # Members in the file's order; the document's own keys sorted, as the program writes them.
        blocks = json.dumps(note_blocks(rng, title, attendees), ensure_ascii=False, sort_keys=True,
                            separators=(",", ":"))
        head = json.dumps({"id": note_id, "title": title, "created": at, "updated": at + rng.randrange(3_600_000)},
                          ensure_ascii=False, separators=(",", ":"))
        with open(os.path.join(folder, note_id + ".json"), "w") as f:
            f.write(head[:-1] + ',"blocks":' + blocks + ',"space":null,"entities":[],"custom_title":false}')
        notes.append((note_id, title))
    return notes


def notebook_bytes(home):
    folder = os.path.join(home, "qv-brimnote", "notes")
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
