"""The page's Content-Security-Policy holds in the real window: no inline script, no eval, no remote
image, no request or frame to another origin; WebAssembly still compiles."""
from conftest import WATCH_VIOLATIONS, editor_element

# The smallest valid WebAssembly module: the magic number and version.
EMPTY_WASM = [0, 97, 115, 109, 1, 0, 0, 0]


def test_the_policy_blocks_script_requests_and_frames_from_elsewhere(start_app, beacon):
    s = start_app().session
    s.script(WATCH_VIOLATIONS)
    b = beacon.base
    outcome = s.async_script("""
      const [b, wasm, done] = arguments;
      const out = {};
      const script = document.createElement('script');
      script.textContent = 'window.__inline = 1';
      document.head.append(script);
      const div = document.createElement('div');
      div.setAttribute('onclick', 'window.__handler = 1');
      document.body.append(div);
      div.click();
      div.remove();
      try { out.eval = String(eval('1 + 1')); } catch (e) { out.eval = e.name; }
      try { out.fn = String(new Function('return 2')()); } catch (e) { out.fn = e.name; }
      const image = new Promise(resolve => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('blocked');
        img.src = b + '/image.png';
      });
      const request = fetch(b + '/fetch').then(() => 'fetched', () => 'blocked');
      const frame = document.createElement('iframe');
      frame.src = b + '/frame';
      document.body.append(frame);
      const compiled = WebAssembly.compile(new Uint8Array(wasm)).then(() => 'compiled', e => e.name);
      Promise.all([image, request, compiled]).then(([i, r, c]) => {
        out.image = i; out.fetch = r; out.wasm = c;
        setTimeout(() => {
          frame.remove();
          out.inline = window.__inline || 0;
          out.handler = window.__handler || 0;
          done(out);
        }, 500);
      });""", b, EMPTY_WASM)
    assert outcome == {"eval": "EvalError", "fn": "EvalError", "image": "blocked", "fetch": "blocked",
                       "wasm": "compiled", "inline": 0, "handler": 0}
    assert beacon.requests == []
    violations = s.script("return window.__violations;")
    for directive in ("script-src", "img-src", "connect-src", "frame-src"):
        assert any(v.startswith(directive) for v in violations), (directive, violations)


def test_the_editor_and_its_menus_work_under_the_policy(signed_in_app):
    s = signed_in_app().session
    s.script(WATCH_VIOLATIONS)
    # The editor and the component kit write <style> elements at run time; they apply.
    for kit in ("data-tiptap-style", "data-mantine-styles"):
        assert s.script(f"return document.querySelector('style[{kit}]')?.sheet?.cssRules.length || 0;") > 0, kit
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "/")
    s.wait_for("return !!document.querySelector('.bn-suggestion-menu .bn-suggestion-menu-item');")
    s.type(editor, "\ue00c")  # Escape
    s.wait_for("return !document.querySelector('.bn-suggestion-menu');")
    s.type(editor, "plain words")
    s.script("""
      const text = [...document.querySelectorAll('.notebook .bn-inline-content')].find(e => e.textContent.includes('plain'));
      const range = document.createRange();
      range.selectNodeContents(text);
      const selection = getSelection();
      selection.removeAllRanges();
      selection.addRange(range);""")
    s.wait_for("return !!document.querySelector('.bn-formatting-toolbar');")
    s.async_script("document.fonts.ready.then(() => arguments[0]());")
    assert s.script("return window.__violations;") == []
