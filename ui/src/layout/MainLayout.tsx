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
      {/* The brand is the screen's level-one heading. */}
      <h1 className="brand">
        Quorvane <span className="pill">Brimnote</span>
      </h1>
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
  const urgent = status.startsWith("⚠️") || status.startsWith("❌");
  return (
    <div className="statusbar">
      {/* Warnings and failures are announced at once; everything else when the reader is idle. */}
      <span className="status-text" role="status" aria-live={urgent ? "off" : "polite"}>
        {status}
      </span>
      <span className="visually-hidden" role="alert">
        {urgent ? status : ""}
      </span>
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
      {/* Between the screen's heading and the panels' own: headings go down one level at a time. */}
      <h2 className="visually-hidden">Meeting</h2>
      <div className="rail-tabs" role="tablist">
        {TABS.map(({ label, tab }) => (
          <button
            key={tab}
            id={`rail-tab-${tab}`}
            role="tab"
            aria-selected={railTab === tab}
            aria-controls="rail-body"
            className={railTab === tab ? "active" : undefined}
            onClick={() => store.set({ railTab: tab })}
          >
            {label}
            {dot(tab) && <span className="rail-dot" />}
          </button>
        ))}
      </div>
      <div className="rail-body" id="rail-body" role="tabpanel">
        {railTab === "notes" ? <CleanNotesPanel /> : <TranscriptPanel />}
      </div>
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
