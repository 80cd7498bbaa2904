"""Extraction through the stand-in service: the review in the Extract tab, the note's entity links,
the CRM send and a quote draft whose review page opens in the handler registered for the user."""
import os
import stat
import textwrap
import time

from conftest import wait_for_note

FUSE = ".topbar .actions .btn.ghost"
SEND = ".topbar .actions .btn.qv"
# "\ue007" is the Enter key: the task is a line of its own.
TRANSCRIPT = "We met ann.lee@acme.example about the warehouse rollout worth $40000.\ue007Action: send the pricing sheet"


def register_url_handler(home):
    """A browser for http and https addresses in this HOME only: it writes the address it gets to a file."""
    received = os.path.join(home, "opened-urls")
    script = os.path.join(home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{received}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=Fake browser
            Exec={script} %u
            NoDisplay=true
            MimeType=x-scheme-handler/http;x-scheme-handler/https;
            """))
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                "x-scheme-handler/https=fake-browser.desktop\n")
    return received


def opened_urls(path, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            lines = open(path).read().splitlines()
            if lines:
                return lines
        time.sleep(0.1)
    return []


def texts(s, css):
    return s.script(f"return [...document.querySelectorAll({css!r})].map(e => e.textContent);")


def test_send_review_confirm_and_draft_a_quote(signed_in_app, home, standin):
    received = register_url_handler(home)
    app = signed_in_app()
    s = app.session
    s.type(s.find(".transcript-edit"), TRANSCRIPT)
    s.click(s.find(FUSE))
    s.wait_for("return !!document.querySelector('.clean-notes');")

    s.click(s.find(SEND))
    s.wait_for("return !!document.querySelector('.qvpanel .found');", timeout=30)
    assert s.script("return document.querySelector('.rail-tabs .active').textContent;") == "Extract"
    assert s.script("return !!document.querySelector('.rail-tabs button:nth-child(3) .rail-dot');")
    # The transcript is also in the clean notes, so the task and the deal are found twice.
    assert texts(s, ".qvpanel .found") == ["Found 1 person, 2 to-dos, 2 opportunities."]
    assert texts(s, ".grp-h") == ["Contacts", "Action items", "Opportunities"]
    assert texts(s, ".grp .ent .ent-t")[:2] == ["Ann lee", "send the pricing sheet"]
    assert texts(s, ".grp .ent .ent-s")[0] == "Acme · ann.lee@acme.example"
    (note_id,) = [i for i, n in wait_for_note(home, lambda n: any(x.get("entities") for x in n.values())).items()
                  if n.get("entities")]
    assert wait_for_note(home, lambda n: True)[note_id]["entities"] == ["Ann lee", "Acme"]

    s.click(s.find(".qvconfirm .btn"))
    s.wait_for("return document.querySelector('.qvconfirm .landed')?.textContent === arguments[0];", 30,
               "✓ Created 1 contact in Quorvane (Brimnote Test).")

    start = s.url()
    draft = [b for b in s.find_all(".grp .btn") if s.text(b) == "Draft a quote"][0]
    s.click(draft)
    s.wait_for("return !!document.querySelector('.grp .landed a');", timeout=30)
    assert texts(s, ".grp .landed")[0].startswith("✓ Draft quote ready in Quorvane Review it →")
    href = s.script("return document.querySelector('.grp .landed a').getAttribute('href');")
    assert href.startswith(standin.base + "/review/quote-")
    s.click(s.find(".grp .landed a"))
    assert opened_urls(received) == [href]
    time.sleep(0.5)
    assert s.url() == start
    assert s.script("return !!document.querySelector('.qvpanel .found');")
