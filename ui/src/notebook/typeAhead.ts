// Keys typed while a new note is on its way are kept for it: they must not reach the control that
// still has the focus (Space and Enter on a focused "New note" would be more clicks), nor be lost.
import type { Editor } from "../root/context";

export class TypeAhead {
  private typed = "";
  private listening = false;

  start(): void {
    if (this.listening) return;
    this.listening = true;
    this.typed = "";
    window.addEventListener("keydown", this.onKey, true);
  }

  // Ends the capture; returns what was typed ("\n" for Enter).
  stop(): string {
    if (this.listening) window.removeEventListener("keydown", this.onKey, true);
    this.listening = false;
    const typed = this.typed;
    this.typed = "";
    return typed;
  }

  private onKey = (event: KeyboardEvent): void => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    let taken = true;
    if (event.key === "Enter") this.typed += "\n";
    else if (event.key === "Backspace") this.typed = [...this.typed].slice(0, -1).join("");
    else if ([...event.key].length === 1) this.typed += event.key;
    else taken = false;
    if (!taken) return;
    event.preventDefault();
    event.stopPropagation();
  };
}

// Types `text` at the editor's caret: its lines as the text of successive paragraphs.
export function typeIntoEditor(editor: Editor, text: string): void {
  const lines = text.split("\n");
  lines.forEach((line, i) => {
    if (i > 0) {
      const at = editor.getTextCursorPosition().block;
      const [next] = editor.insertBlocks([{ type: "paragraph" }], at, "after");
      editor.setTextCursorPosition(next, "start");
    }
    if (line !== "") editor.insertInlineContent(line, { updateSelection: true });
  });
}
