import { CaptureControls } from "../capture/CaptureControls";
import { HotkeyChip, SpeechDownloadIndicator } from "../capture/StatusParts";
import { TranscriptPanel } from "../capture/TranscriptPanel";
import { CleanNotesPanel, FuseButton } from "../cleanNotes/CleanNotesPanel";
import { ConsentBar } from "../consent/ConsentBar";
import { jurisdictionByCode } from "../consent/jurisdiction";
import { NotebookEditor } from "../notebook/NotebookEditor";
import { useController, useRootState } from "../root/useRoot";
import type { RailTab } from "../root/state";
import { ShortcutsPanel } from "./ShortcutsPanel";

function TopBar() {
  return (
    <header className="topbar">
      <div className="brand">
        Quorvane <span className="pill">Brimnote</span>
      </div>
      <div className="capture-controls">
        <CaptureControls />
      </div>
      <div className="actions">
        <FuseButton />
      </div>
    </header>
  );
}

function StatusBar() {
  const { store } = useController();
  const status = useRootState((s) => s.statusText);
  return (
    <div className="statusbar">
      <span className="status-text">{status}</span>
      <SpeechDownloadIndicator />
      <div className="status-right">
        <HotkeyChip />
        <button className="hotkey-chip" onClick={() => store.set({ shortcutsOpen: true })}>
          Shortcuts
        </button>
      </div>
    </div>
  );
}

const TABS: { label: string; tab: RailTab }[] = [
  { label: "Transcript", tab: "transcript" },
  { label: "Notes", tab: "notes" },
];

function SideRail() {
  const { store } = useController();
  const railTab = useRootState((s) => s.railTab);
  const cleanNotes = useRootState((s) => s.cleanNotes);
  const dot = (tab: RailTab) => tab === "notes" && cleanNotes !== "";
  return (
    <aside className="siderail">
      <div className="rail-tabs">
        {TABS.map(({ label, tab }) => (
          <button key={tab} className={railTab === tab ? "active" : undefined} onClick={() => store.set({ railTab: tab })}>
            {label}
            {dot(tab) && <span className="rail-dot" />}
          </button>
        ))}
      </div>
      <div className="rail-body">{railTab === "notes" ? <CleanNotesPanel /> : <TranscriptPanel />}</div>
    </aside>
  );
}

export function MainLayout() {
  const controller = useController();
  const { store } = controller;
  const jurisdiction = useRootState((s) => s.jurisdiction);
  const consented = useRootState((s) => s.consented);
  const shortcutsOpen = useRootState((s) => s.shortcutsOpen);
  const hotkey = useRootState((s) => s.hotkeyText);
  return (
    <main className="app">
      <TopBar />
      <StatusBar />
      <div className="consent-wrap">
        <ConsentBar
          jurisdiction={jurisdiction}
          onJurisdiction={(code) => store.set({ jurisdiction: jurisdictionByCode(code) })}
          consented={consented}
          onConsent={(value) => store.set({ consented: value })}
        />
      </div>
      <div className="workspace">
        <section className="canvas">
          <NotebookEditor editor={controller.editor} onChange={controller.notebook.scheduleAutosave} />
        </section>
        <SideRail />
      </div>
      {shortcutsOpen && <ShortcutsPanel hotkey={hotkey} onClose={() => store.set({ shortcutsOpen: false })} />}
    </main>
  );
}
