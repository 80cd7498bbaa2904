"""Signing in through the real program against the loopback stand-in service."""
from conftest import wait_for_note


def test_sign_in_with_the_code_sent_by_the_service_reaches_the_main_layout(start_app, standin, home):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    email = "robin@lighthouse.example"
    s.type(s.find(".login-input"), "  " + email + " ")
    s.click(s.find(".login-btn"))
    s.wait_for("return !!document.querySelector('.otp-row');")
    # The step fades in: wait for its heading rather than reading it mid-animation.
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    code = standin.code_for(email)
    boxes = s.find_all(".otp-box")
    assert len(boxes) == 6
    for box, digit in zip(boxes, code):
        s.type(box, digit)
    s.wait_for("return !!document.querySelector('main.app .topbar');")
    assert s.script("return document.querySelector('.login-screen');") is None
    assert s.script("return localStorage.getItem('qv_last_email');") == email
    ok, auth = s.invoke("get_auth", {})
    assert ok == "ok" and auth["signedIn"] and auth["email"] == email
    assert auth["orgId"] == "ws-lighthouse" and auth["orgName"] == "Lighthouse team"
    # The empty notebook got its "Untitled" note during start-up, behind the sign-in screen.
    wait_for_note(home, lambda notes: [n["title"] for n in notes.values()] == ["Untitled"])
    s.wait_for("return !!document.querySelector('.notebook [contenteditable=\"true\"]');")


def test_a_wrong_code_shows_the_service_error_and_empties_the_boxes(start_app, standin):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "sam@wharf.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return !!document.querySelector('.otp-row');")
    right = standin.code_for(email)
    wrong = "".join(str((int(c) + 1) % 10) for c in right)
    for box, digit in zip(s.find_all(".otp-box"), wrong):
        s.type(box, digit)
    s.wait_for("return document.querySelector('.login-error')?.textContent === 'Invalid or expired code.';")
    assert s.script("return [...document.querySelectorAll('.otp-box')].map(b => b.value).join('');") == ""
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    for box, digit in zip(s.find_all(".otp-box"), right):
        s.type(box, digit)
    s.wait_for("return !!document.querySelector('main.app .topbar');")


def test_a_code_typed_as_the_step_appears_loses_no_digit(start_app, standin):
    """A fast typist does not wait for the code step's fade-in: every key goes to the focused box."""
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "kit@quay.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    code = standin.code_for(email)
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');", 20)
    s.keys(code, pause_ms=25)
    s.wait_for("return !!document.querySelector('main.app .topbar');")

