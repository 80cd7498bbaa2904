"""The bridge's answers and checks, asked of one running program (these tests change nothing).
Its own module: while it runs, the program holds the global hotkey."""
import pytest


@pytest.mark.parametrize("cmd,args,expected", [
    ("nope", {}, ("err", "Command nope not found")),
    ("list_notes ", {}, ("err", "Command list_notes  not found")),
    ("load_note", {}, ("err", "invalid args `id` for command `load_note`: command load_note missing required key id")),
    ("load_note", {"id": None}, ("err", "invalid args `id` for command `load_note`: invalid type: null, expected a string")),
    ("get_hotkey", {}, ("ok", "CmdOrCtrl+Alt+L")),
    # The shell's own: the name of the next print, a text.
    ("shell:print_title", {}, ("err", "print_title needs a title")),
    ("shell:print_title", {"title": 7}, ("err", "print_title needs a title")),
])
def test_bridge_answers(shared_app, cmd, args, expected):
    assert shared_app.session.invoke(cmd, args) == expected


def test_shell_operations_are_checked(shared_app):
    s = shared_app.session
    assert s.invoke("plugin:window|set_title", {"title": "x"}) == ("err", "plugin:window|set_title not allowed")
    # In the words the UI's fake bridge uses too.
    assert s.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}) == ("err", "not allowed to open file:///etc/passwd")
    assert s.invoke("plugin:opener|open_url", {"url": "javascript:alert(1)"}) == ("err", "not allowed to open javascript:alert(1)")


def test_missing_asset_is_a_real_404(shared_app):
    s = shared_app.session
    status = s.async_script(
        "const done = arguments[0]; fetch('/no/such/file.js').then(r => done(r.status), e => done(String(e)));")
    assert status == 404
