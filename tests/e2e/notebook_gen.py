"""A notebook as a year of meetings leaves it: note files written straight into a data folder, each
with a heading, paragraphs, bullet and check lists and links, about 4.7 KB, their times spread
over the last year (a few today and yesterday), the newest first in the returned list."""
import json
import os
import random
import time

CLIENTS = ("Northwind", "Acme Logistics", "Harbour Bank", "Bluegum Health", "Kestrel Mining", "Tidewater Council",
           "Orchard Retail", "Summit Legal", "Ironbark Freight", "Coral Media", "Wattle Energy", "Granite Insurance")
MEETINGS = ("Weekly sync", "Pipeline review", "Quarterly planning", "Pricing call", "Onboarding kickoff",
            "Renewal discussion", "Design review", "Incident retro", "Budget check-in", "Roadmap workshop",
            "Contract negotiation", "Support escalation", "Hiring panel", "Board prep", "Vendor demo")
PEOPLE = ("Dana", "Priya", "Tom", "Mei", "Oliver", "Aisha", "Lucas", "Grace", "Noah", "Zara", "Hamish", "Sofia")
WORDS = ("we agreed to move the launch date after the pricing review so the team can finish the integration "
         "work and the client asked for a revised quote covering the extra seats and a discount for the "
         "second year while support wants the escalation path written down before the renewal call next "
         "week and finance needs the invoice schedule confirmed by Friday with the budget owner").split()
DAY_MS = 86_400_000


def _text(text, styles=None):
    return {"type": "text", "text": text, "styles": styles or {}}


def _block(rng, kind, content, **props):
    base = {"textColor": "default", "backgroundColor": "default", "textAlignment": "left"}
    return {"id": f"b{rng.getrandbits(48):012x}", "type": kind, "props": {**base, **props}, "content": content,
            "children": []}


def _sentence(rng, words):
    picked = [rng.choice(WORDS) for _ in range(words)]
    return " ".join(picked).capitalize() + "."


def note_blocks(rng, title, client, closing=None):
    """A meeting's notes: heading, attendees, discussion, decisions, actions with owners, links; and
    `closing`, when given, as the last action item of most notes (a team's usual last step)."""
    who = rng.sample(PEOPLE, 3)
    slug = client.lower().replace(" ", "-")
    blocks = [
        _block(rng, "heading", [_text(title)], level=1),
        _block(rng, "paragraph", [_text("Attendees: ", {"bold": True}), _text(", ".join(who) + f" and the {client} team")]),
        _block(rng, "heading", [_text("Discussion")], level=2),
    ]
    for _ in range(3):
        blocks.append(_block(rng, "paragraph", [_text(_sentence(rng, rng.randint(28, 40)))]))
    blocks.append(_block(rng, "heading", [_text("Decisions")], level=2))
    for _ in range(3):
        blocks.append(_block(rng, "bulletListItem", [_text(_sentence(rng, rng.randint(10, 16)))]))
    blocks.append(_block(rng, "heading", [_text("Action items")], level=2))
    for person in who:
        blocks.append(_block(rng, "checkListItem", [_text(f"{person}: " + _sentence(rng, rng.randint(8, 12)))],
                             checked=rng.random() < 0.3))
    if closing is not None and rng.random() < 0.85:
        blocks.append(_block(rng, "checkListItem", [_text(closing)], checked=rng.random() < 0.7))
    blocks.append(_block(rng, "paragraph", [
        _text("Shared folder: "),
        {"type": "link", "href": f"https://files.example.com/{slug}/{rng.randint(1000, 9999)}",
         "content": [_text(f"{client} meeting pack")]},
        _text(" · follow-up in "),
        {"type": "link", "href": f"https://crm.example.com/accounts/{slug}", "content": [_text("the CRM")]},
    ]))
    return blocks


def write_notebook(home, count, seed=7, now_ms=None, closing=None):
    """Writes `count` notes into `home`'s data folder; gives [(id, title, updated)], newest first."""
    rng = random.Random(seed)
    now_ms = now_ms if now_ms is not None else int(time.time() * 1000)
    folder = os.path.join(home, "qv-brimnote", "notes")
    os.makedirs(folder, exist_ok=True)
    notes = []
    for i in range(count):
        # The newest two hours ago, then evenly back over a year, a few minutes of jitter each.
        updated = now_ms - 2 * 3_600_000 - i * (365 * DAY_MS // max(count, 1)) - rng.randint(0, 600_000)
        client = rng.choice(CLIENTS)
        # A title as the first line gives it: none of the characters a title drops (# * _ ` > -).
        day = time.strftime("%d %b", time.localtime(updated / 1000)).lstrip("0")
        title = f"{rng.choice(MEETINGS)} — {client}, {day}"
        note = {"id": f"n-{i:05d}", "title": title, "created": updated - rng.randint(0, 3_600_000),
                "updated": updated, "blocks": note_blocks(rng, title, client, closing), "space": None,
                "entities": [client], "custom_title": False}
        with open(os.path.join(folder, note["id"] + ".json"), "w") as f:
            json.dump(note, f, ensure_ascii=False, separators=(",", ":"))
        notes.append((note["id"], title, updated))
    return notes


def read_note(home, note_id):
    """One note file, or None when it is not in the notes folder (or not readable yet)."""
    try:
        with open(os.path.join(home, "qv-brimnote", "notes", note_id + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
