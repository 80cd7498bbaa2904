// Accelerator texts of the global hotkey as the native side takes them and as the UI shows them.

// The native side answers "" when no hotkey is held for the saved setting.
export function hotkeyDisplay(accelerator: string): string {
  if (accelerator === "") return "none";
  return accelerator.replace("CmdOrCtrl", "Ctrl");
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta"]);

// The accelerator of one key press, or null for a modifier pressed alone.
export function comboFromKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Super");
  // The space bar reports " ", which no accelerator parser reads as a key.
  const key = event.key === " " ? "Space" : [...event.key].length === 1 ? event.key.toUpperCase() : event.key;
  parts.push(key);
  return parts.join("+");
}

export function clockText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}
