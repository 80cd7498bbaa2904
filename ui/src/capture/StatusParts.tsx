import { useController, useRootState } from "../root/useRoot";

export function SpeechDownloadIndicator() {
  const download = useRootState((s) => s.speechDownload);
  if (!download || download.phase === "done" || download.phase === "error") return null;
  const pct = "pct" in download && typeof download.pct === "number" ? download.pct : 0;
  return (
    <span className="speech-download">
      {download.phase === "extract" ? "Setting up speech model…" : `Downloading speech model… ${pct}%`}
    </span>
  );
}

export function HotkeyChip() {
  const { capture } = useController();
  const capturing = useRootState((s) => s.capturingHotkey);
  const hotkey = useRootState((s) => s.hotkeyText);
  return (
    <button
      className="hotkey-chip"
      title="Global start/stop hotkey — works even when the app isn't focused. Click, then press a key combo to change it."
      onClick={capture.beginHotkeyCapture}
    >
      {capturing ? "press a key combo…" : `Listen: ${hotkey}`}
    </button>
  );
}
