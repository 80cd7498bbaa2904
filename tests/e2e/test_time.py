"""Time tracking through the real program against the loopback stand-in, which logs every call:
the live timer across a restart, hours logged against the user's own calendar day, and the offer
after a batch capture."""
# ctest: 1 processor, about 135 s
# Mostly waits: one capture runs two real minutes.
import datetime
import time
from zoneinfo import ZoneInfo

from conftest import sign_in, wait_for_note

START = ".capture-controls .btn.primary"
STOP = ".capture-controls .btn.stop"


def local_day_unlike_utc():
    """A time zone whose calendar day differs from the UTC one right now, and that day."""
    now = datetime.datetime.now(datetime.timezone.utc)
    for zone in ("Pacific/Kiritimati", "Pacific/Pago_Pago"):
        day = now.astimezone(ZoneInfo(zone)).date()
        if day != now.date():
            return zone, day.isoformat()
    raise AssertionError("no zone with another day")


def start(start_app, display, home, service, email, **env):
    sign_in(display, home, service, email)
    app = start_app(BRIMNOTE_API_BASE=service.base, **env)
    app.session.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    wait_for_note(home, lambda notes: len(notes) >= 1)
    # The time data has arrived: projects and the timer state.
    service.wait_for_calls(lambda calls: any(p == "/time/timer/current" for p, _ in calls))
    return app


def status(s):
    return s.script("return document.querySelector('.status-text').textContent;")


def chip(s):
    return s.script("return document.querySelector('[title=\"Log time against a project\"]').textContent;")


def open_panel(s):
    s.click(s.find("[title='Log time against a project']"))
    s.wait_for("return !!document.querySelector('.time-panel .time-hours');")


def panel_button(s, text):
    found = s.script("return [...document.querySelectorAll('.time-panel .btn')].find(b => b.textContent === arguments[0]);",
                     text)
    assert found, f"no {text!r} in the time panel"
    return next(iter(found.values()))


def test_timer_survives_a_restart_and_hours_are_logged_on_the_local_day(start_app, display, home, logged_standin):
    service = logged_standin
    zone, today = local_day_unlike_utc()
    email = "tess@harbour.example"
    app = start(start_app, display, home, service, email, TZ=zone)
    s = app.session
    assert chip(s) == "Time"
    open_panel(s)
    s.click(panel_button(s, "Start timer"))
    s.wait_for("return document.querySelector('.time-chip-running')?.textContent === '● Timer running';")
    assert [b["entryDate"] for b in service.calls_to("/time/timer/start")] == [today]

    app.close()
    s = start(start_app, display, home, service, email, TZ=zone).session
    s.wait_for("return document.querySelector('.time-chip-running')?.textContent === '● Timer running';")
    open_panel(s)
    assert s.script("return document.querySelector('.time-running-note').textContent;") == \
        "● Running — syncs with your Quorvane timesheet."
    s.click(panel_button(s, "Stop & log"))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Timer stopped — logged 1 min.';")
    assert chip(s) == "Time" and len(service.calls_to("/time/timer/stop")) == 1

    s.type(s.find(".time-hours"), "1.5")
    s.click(panel_button(s, "Log"))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Logged 1.5h to your timesheet.';")
    logged = service.calls_to("/time/log")
    assert len(logged) == 1
    assert logged[0]["durationMinutes"] == 90 and logged[0]["entryDate"] == today
    assert logged[0]["orgId"] == "ws-harbour" and logged[0]["description"] == ""
    assert s.script("return document.querySelector('.time-hours').value;") == ""


# Slow: the capture runs two real minutes, the length at which the offer begins.
def test_a_two_minute_batch_capture_offers_its_time(start_app, display, home, logged_standin, pulse):
    service = logged_standin
    # No speech-to-text files: the capture runs in batch mode and reports its length.
    app = start(start_app, display, home, service, "bay@harbour.example", TZ="Australia/Melbourne", **pulse.env)
    s = app.session
    s.click(s.find(START))
    s.wait_for(f"return !!document.querySelector('{STOP}');")
    began = time.time()
    while time.time() - began < 121:
        pulse.speak("We reviewed the warehouse rollout and agreed on the next steps for the harbour team.")
    s.click(s.find(STOP))
    s.wait_for("return !!document.querySelector('.timelog-banner .tlb-text');", timeout=120)
    # The stop step ends (its transcription's status settles) before the banner is used.
    s.wait_for(f"""const b = document.querySelector('{START}');
        return b && b.textContent === 'Start listening' && !b.disabled;""", timeout=300)
    assert s.script("return document.querySelector('.timelog-banner .tlb-text').textContent;") == \
        "You captured 2 min — log it as billable time?"
    assert s.script("return [...document.querySelectorAll('.tlb-select option')].map(o => o.textContent);") == \
        ["Internal", "Warehouse rollout"]
    before = len(service.requests)
    log_time = s.script("return [...document.querySelectorAll('.timelog-banner .btn')].find(b => b.textContent === 'Log time');")
    s.click(next(iter(log_time.values())))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Logged 2 min to your timesheet.';")
    assert s.script("return document.querySelector('.timelog-banner');") is None
    logged = service.calls_to("/time/log", before)
    assert len(logged) == 1
    assert logged[0]["durationMinutes"] == 2 and logged[0]["description"] == "Meeting — captured in Brimnote"
    assert logged[0]["entryDate"] == datetime.datetime.now(ZoneInfo("Australia/Melbourne")).date().isoformat()
