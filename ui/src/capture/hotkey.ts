// Accelerator texts of the global hotkey as the native side takes them and as the UI shows them.

// The native side answers "" when no hotkey is held for the saved setting.
export function hotkeyDisplay(accelerator: string): string {
  if (accelerator === "") return "none";
  return accelerator.replace("CmdOrCtrl", "Ctrl");
}

// Key names of modifiers: pressed alone they are no combination yet. The web view names the
// Windows key "Super" (or "Meta", "OS", "Hyper" elsewhere) and may leave the Meta flag unset.
const MODIFIER_KEYS = new Set(["Control", "Alt", "AltGraph", "Shift", "Meta", "Super", "OS", "Hyper"]);
const SUPER_KEYS = new Set(["Meta", "Super", "OS", "Hyper"]);

export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey"> &
  Partial<Pick<KeyboardEvent, "getModifierState">>;

export function isSuperKey(key: string): boolean {
  return SUPER_KEYS.has(key);
}

function superHeld(event: KeyPress): boolean {
  if (event.metaKey) return true;
  if (typeof event.getModifierState !== "function") return false;
  return [...SUPER_KEYS].some((name) => event.getModifierState!(name));
}

// The accelerator of one key press, or null for a modifier pressed alone. `superDown` says that a
// Super-like key went down and has not come up since (its flag may not show on the press).
export function comboFromKey(event: KeyPress, superDown = false): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (superDown || superHeld(event)) parts.push("Super");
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
