"""Accessibility check of the screen on view with axe-core, injected through the driver (the page's
security policy allows no script it did not ship)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")

# Text colours of the style that stay below 4.5:1 on their backgrounds by design (hints, empty-list
# texts, small headings, placeholders, the sign-in card's grey lines). Any other contrast failure,
# and every other rule, fails the check.
STYLE_LOW_CONTRAST = {
    "#6b6b6b",  # sign-in product line and terms line
    "#6b7488",  # faint: empty-list texts and hints
    "#6b7280",  # placeholders
    "#7f88a0",  # dim: small upper-case headings
}

# Pairs of the style below 4.5:1: white text on the accent fill of primary buttons (2.5:1).
STYLE_LOW_CONTRAST_PAIRS = {
    ("#ffffff", "#10b981"),
}

_source = None


def _axe_source():
    global _source
    if _source is None:
        with open(AXE, encoding="utf-8") as f:
            _source = f.read()
    return _source


def settle(session, timeout=10):
    """Waits until no transition or one-off animation runs (the sign-in phrases' endless cycle aside),
    so colours are read at rest rather than mid-fade."""
    session.wait_for(
        "return document.getAnimations().every(a => a.playState !== 'running'"
        " || a.effect?.getTiming().iterations === Infinity"
        " || !!a.effect?.target?.closest?.('.login-phrases'));", timeout)


def violations(session):
    """The axe-core violations of the page as shown now: [(rule id, impact, [node summaries])]."""
    settle(session)
    if not session.script("return typeof window.axe === 'object';"):
        session.script(_axe_source() + "\nreturn true;")
    result = session.async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map(v => ["
        "  v.id, v.impact, v.nodes.map(n => ({target: n.target.join(' '), html: n.html.slice(0, 160),"
        "    data: (n.any[0] || {}).data || null}))])), e => done([['axe-error', String(e), []]]));",
        timeout=60)
    return [tuple(v) for v in result]


def _tolerated(rule, node):
    if rule != "color-contrast":
        return False
    # The sign-in phrases are decoration at 16 % opacity, hidden from assistive technology.
    if node["html"].startswith('<span class="lp '):
        return True
    data = node.get("data") or {}
    fg, bg = str(data.get("fgColor", "")).lower(), str(data.get("bgColor", "")).lower()
    return fg in STYLE_LOW_CONTRAST or (fg, bg) in STYLE_LOW_CONTRAST_PAIRS


def assert_accessible(session, screen):
    """Fails with a readable list unless every violation is one of the style's own contrasts."""
    found = []
    for rule, impact, nodes in violations(session):
        for node in nodes:
            if not _tolerated(rule, node):
                found.append(f"{rule} ({impact}) at {node['target']}: {node['html']} {node.get('data') or ''}")
    assert not found, f"accessibility violations on the {screen}:\n" + "\n".join(found)
