"""Search and ask, note templates and the entity browser through the real program and the stand-in
service."""
import json

from conftest import (app_env, block_texts, dispatch, editor_element, note_files, sign_in, wait_for_note)

EMPTY_NOTEBOOK = "You don't have any notes with content yet \u2014 capture a meeting and fuse it first."
BOX = ".search-row .notes-search"
CLEAR = "\ue009a\ue000\ue003"  # Ctrl+A, then Backspace


def paragraphs(*texts):
    return json.dumps([{"type": "paragraph", "content": [{"type": "text", "text": t, "styles": {}}]} for t in texts])


def click_text(s, css, text):
    matches = [e for e in s.find_all(css) if s.content(e).strip() == text]
    assert matches, f"no {css} reads {text!r}"
    s.click(matches[0])


def editor_holds(s, text):
    s.wait_for("return (document.querySelector('.notebook')?.innerText || '').includes(arguments[0]);", 20, text)


def test_search_a_word_open_its_note_and_ask(signed_in_app, home):
    s = signed_in_app().session
    # The start-up note is empty: the notebook has nothing to answer from.
    box = s.find(BOX)
    s.type(box, "anything")
    s.click(s.find(".ask-btn"))
    s.wait_for("return document.querySelector('.ask-answer-body')?.textContent === arguments[0];", 20, EMPTY_NOTEBOOK)
    s.type(box, CLEAR)
    s.wait_for("return !document.querySelector('.search-view');")

    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "Budget review with Quill")
    wait_for_note(home, lambda n: any(x["title"] == "Budget review with Quill" for x in n.values()))
    assert s.invoke("save_note", {"id": "n-roadmap", "title": "Roadmap", "blocks": paragraphs(
        "The roadmap mentions zebras crossing the yard in spring")}) == ("ok", None)

    s.type(box, "zebras")
    s.wait_for("return (document.querySelector('.search-view .note-snippet')?.textContent || '').includes('zebras crossing');")
    assert s.content(s.find(".search-view .notes-group")) == "1 match"
    assert s.content(s.find(".search-view .note-title")) == "Roadmap"
    s.click(s.find(".search-view .note-item"))
    editor_holds(s, "zebras crossing the yard")
    assert s.script(f"return document.querySelector('{BOX}').value;") == ""

    s.type(box, "  quill budget ")
    s.click(s.find(".ask-btn"))
    s.wait_for("return (document.querySelector('.ask-answer-body')?.textContent || '').includes("
               "'You asked: \"quill budget\"');", 30)
    answer = s.content(s.find(".ask-answer-body"))
    assert "Budget review with Quill" in answer


def test_apply_a_built_in_template_then_save_and_apply_an_org_template(signed_in_app, home):
    s = signed_in_app().session
    (first,) = note_files(home)
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "Original words")
    wait_for_note(home, lambda n: n[first]["title"] == "Original words")

    s.click(s.find(".new-tmpl-toggle"))
    click_text(s, ".tmpl-menu .menu-item", "1:1")
    notes = wait_for_note(home, lambda n: any(x["title"] == "1:1" for x in n.values()))
    (made,) = [n for i, n in notes.items() if n["title"] == "1:1"]
    assert [b["type"] for b in made["blocks"]] == ["heading"] * 6
    assert block_texts(made["blocks"]) == ["1:1", "Wins", "Blockers", "Priorities", "Feedback", "Action items"]
    assert block_texts(notes[first]["blocks"]) == ["Original words"]
    editor_holds(s, "Action items")

    s.click(s.find(".new-tmpl-toggle"))
    s.click(s.find(".tmpl-menu .tmpl-save"))
    # The dialog's code arrives when it is first opened.
    s.wait_for("return !!document.querySelector('.save-tpl-name');")
    name = s.find(".save-tpl-name")
    s.type(name, "Team sync")
    s.click(s.find(".save-tpl-actions .btn.primary"))
    s.wait_for("return document.querySelector('.status-text').textContent === "
               "'Saved to your org templates \u2014 your team will see it.';")
    assert not s.script("return !!document.querySelector('.save-tpl-panel');")

    s.click(s.find(".new-tmpl-toggle"))
    s.wait_for("return [...document.querySelectorAll('.tmpl-menu .tmpl-item-name')].some(e => e.textContent === 'Team sync');")
    click_text(s, ".tmpl-menu .tmpl-item-row", "Team sync")
    notes = wait_for_note(home, lambda n: sum(x["title"] == "1:1" for x in n.values()) == 2)
    assert len(notes) == 3
    # The use was counted, and the menu shows it once reloaded.
    s.click(s.find(".new-tmpl-toggle"))
    s.wait_for("return [...document.querySelectorAll('.tmpl-menu .tmpl-item-row')].some("
               "e => e.querySelector('.tmpl-item-name').textContent === 'Team sync' && "
               "e.querySelector('.tmpl-uses')?.textContent === '1\u00d7');")


def test_drill_from_an_organisation_to_a_linked_note(start_app, display, home, standin):
    email = "lee@harbour.example"
    sign_in(display, home, standin, email)
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    extraction = {"contacts": [{"name": "Ann Lee", "role": "CTO", "company": "Harbour Ltd"}], "tasks": [],
                  "deal_signals": [{"summary": "Harbour renewal", "value": "", "stage": ""}]}
    (sent,) = dispatch(env, "send_to_qv " + json.dumps({"entities": extraction}))
    assert sent.startswith("ok "), sent
    assert dispatch(env, "save_note " + json.dumps({"id": "n-ann", "title": "Call with Ann",
                                                     "blocks": paragraphs("Call with Ann", "Ann wants the renewal by May")}),
                    'save_note_entities {"id": "n-ann", "entities": ["ANN LEE"]}',
                    # The newest note is the one open at start.
                    "save_note " + json.dumps({"id": "n-other", "title": "Other", "blocks": paragraphs("Other")})
                    ) == ["ok null"] * 3
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    editor_holds(s, "Other")
    s.wait_for("return [...document.querySelectorAll('.notesrail button')].some(b => b.textContent === 'Organisations');", 30)
    click_text(s, ".notesrail button", "Organisations")
    s.wait_for("return !!document.querySelector('.entity-view');")
    click_text(s, ".entity-view .note-item.drillable .note-title", "Harbour Ltd")
    assert s.content(s.find(".entity-view .entity-title")) == "Harbour Ltd"
    click_text(s, ".entity-view .note-item.drillable .note-title", "Ann Lee")
    assert s.content(s.find(".entity-view .drill-back")) == "\u2039 Harbour Ltd"
    groups = [s.content(g) for g in s.find_all(".entity-view .notes-group")]
    assert groups == ["Deals", "Notes"]
    click_text(s, ".entity-view .note-title", "Call with Ann")
    editor_holds(s, "Ann wants the renewal by May")
    s.click(s.find(".entity-view .drill-back"))
    assert s.content(s.find(".entity-view .entity-title")) == "Harbour Ltd"
