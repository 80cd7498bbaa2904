import { lazy, useMemo, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { AccountSwitcher } from "../accounts/AccountSwitcher";
import { CaptureControls } from "../capture/CaptureControls";
import { HotkeyChip, SpeechDownloadIndicator } from "../capture/StatusParts";
import { TranscriptPanel } from "../capture/TranscriptPanel";
import { CleanNotesPanel, FuseButton } from "../cleanNotes/CleanNotesPanel";
import { ConsentBar } from "../consent/ConsentBar";
import { jurisdictionByCode } from "../consent/jurisdiction";
import { SendButton } from "../extraction/ExtractionParts";
import { NotebookEditor } from "../notebook/NotebookEditor";
import { CanvasHead } from "../notesRail/CanvasHead";
import { NoteContextMenu } from "../notesRail/NoteContextMenu";
import { NotesRailPanel } from "../notesRail/NotesRailPanel";
import { UndoToast } from "../notesRail/UndoToast";
import { TimeChip, TimeLogBanner } from "../time/TimeParts";
import { UpdateBanner } from "../updater/UpdateBanner";
import { useController, useRootState } from "../root/useRoot";
import type { RailTab } from "../root/state";
import { label } from "../display/text";
import { Announcer } from "./Announcer";
import { Overlay } from "./Overlay";
import { PanelBoundary } from "./PanelBoundary";

// Panels that are not on the first screen come with their own code when first shown.
const ShortcutsPanel = lazy(() => import("./ShortcutsPanel"));
const ExtractionPanel = lazy(() => import("../extraction/ExtractionPanel"));
const AssistantPanel = lazy(() => import("../assistant/AssistantPanel"));
const TimePanelBody = lazy(() => import("../time/TimePanelBody"));
const SaveTemplateBody = lazy(() => import("../templates/SaveTemplateBody"));

function TopBar() {
  return (
    <header className="topbar">
      {/* The brand is the screen's level-one heading. */}
      <h1 className="brand">
        Quorvane <span className="pill">Brimnote</span>
      </h1>
      <div className="capture-controls">
        <PanelBoundary label="Capture controls">
          <CaptureControls />
        </PanelBoundary>
      </div>
      <div className="actions">
        <PanelBoundary label="Fuse notes">
          <FuseButton />
        </PanelBoundary>
        <PanelBoundary label="Send to Quorvane">
          <SendButton />
        </PanelBoundary>
      </div>
    </header>
  );
}

function StatusBar() {
  const { store } = useController();
  // Failures carry the error text as the service sent it: the line shows its start, one line of
  // it; the hover and the announcement give the whole text (up to the tooltip's limit).
  const statusText = useRootState((s) => s.statusText);
  const status = useMemo(() => label(statusText), [statusText]);
  const whole = status.title ?? status.text;
  const signedIn = useRootState((s) => s.authSummary.signedIn);
  const failed = useRootState((s) => s.statusFailed);
  // An invisible change tells the reader that the same failure came again.
  const again = useRootState((s) => s.statusTold % 2 === 1);
  const urgent = failed || status.text.startsWith("⚠️") || status.text.startsWith("❌");
  return (
    <div className="statusbar">
      {/* Warnings and failures are announced at once; everything else when the reader is idle. */}
      <span className="status-text" role="status" aria-live={urgent ? "off" : "polite"} title={whole}>
        {status.text}
      </span>
      <span className="visually-hidden" role="alert">
        {urgent ? `${whole}${again ? "\u00a0" : ""}` : ""}
      </span>
      <Announcer />
      <PanelBoundary label="Speech model download">
        <SpeechDownloadIndicator />
      </PanelBoundary>
      <div className="status-right">
        <PanelBoundary label="Time">
          <TimeChip />
        </PanelBoundary>
        {signedIn && (
          <PanelBoundary label="Account">
            <AccountSwitcher />
          </PanelBoundary>
        )}
        <PanelBoundary label="Hotkey">
          <HotkeyChip />
        </PanelBoundary>
        <button type="button" className="hotkey-chip" onClick={() => store.set({ shortcutsOpen: true })}>
          Shortcuts
        </button>
      </div>
    </div>
  );
}

const TABS: { label: string; tab: RailTab; panel: string }[] = [
  { label: "Transcript", tab: "transcript", panel: "Transcript" },
  { label: "Notes", tab: "notes", panel: "Clean notes" },
  { label: "Extract", tab: "send", panel: "Extraction" },
];

function SideRail() {
  const railTab = useRootState((s) => s.railTab);
  const open = TABS.find((t) => t.tab === railTab) ?? TABS[0];
  return (
    <aside className="siderail" aria-label="Meeting">
      {/* Between the screen's heading and the panels' own: headings go down one level at a time. */}
      <h2 className="visually-hidden">Meeting</h2>
      <PanelBoundary label="Rail tabs">
        <RailTabs />
      </PanelBoundary>
      <div className="rail-body" id="rail-body" role="tabpanel" aria-labelledby={`rail-tab-${open.tab}`}>
        <PanelBoundary key={open.tab} label={open.panel}>
          {open.tab === "notes" ? <CleanNotesPanel /> : open.tab === "send" ? <ExtractionPanel /> : <TranscriptPanel />}
        </PanelBoundary>
      </div>
    </aside>
  );
}

function railTabKeys(event: ReactKeyboardEvent<HTMLElement>, open: RailTab, choose: (tab: RailTab) => void): void {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const at = TABS.findIndex((t) => t.tab === open);
  let next: number;
  if (event.key === "ArrowRight") next = (at + 1) % TABS.length;
  else if (event.key === "ArrowLeft") next = (at - 1 + TABS.length) % TABS.length;
  else if (event.key === "Home") next = 0;
  else if (event.key === "End") next = TABS.length - 1;
  else return;
  event.preventDefault();
  choose(TABS[next].tab);
  event.currentTarget.querySelector<HTMLElement>(`#rail-tab-${TABS[next].tab}`)?.focus();
}

function RailTabs() {
  const { store } = useController();
  const railTab = useRootState((s) => s.railTab);
  const hasCleanNotes = useRootState((s) => s.cleanNotes !== "");
  const hasExtraction = useRootState((s) => s.extraction !== null);
  // A dot stays until its content goes, whichever tab is open.
  const dot = (tab: RailTab) => (tab === "notes" && hasCleanNotes) || (tab === "send" && hasExtraction);
  return (
    // One Tab stop, the open tab; the arrow keys (and Home, End) open the tab they move to.
    <div className="rail-tabs" role="tablist" aria-label="Meeting" onKeyDown={(e) => railTabKeys(e, railTab, (tab) => store.set({ railTab: tab }))}>
      {TABS.map(({ label, tab }) => (
        <button
          key={tab}
          type="button"
          id={`rail-tab-${tab}`}
          role="tab"
          aria-selected={railTab === tab}
          aria-controls="rail-body"
          tabIndex={railTab === tab ? 0 : -1}
          className={railTab === tab ? "active" : undefined}
          onClick={() => store.set({ railTab: tab })}
        >
          {label}
          {dot(tab) && <span className="rail-dot" />}
        </button>
      ))}
    </div>
  );
}

function Canvas() {
  const controller = useController();
  const assistantOpen = useRootState((s) => s.assistantOpen);
  return (
    <section className="canvas">
      <PanelBoundary label="Canvas header">
        <CanvasHead />
      </PanelBoundary>
      {/* The assistant is shown in the editor's place; the editor stays behind it, as it was. */}
      <div className="canvas-body">
        <PanelBoundary key="editor" label="Notebook editor">
          <NotebookEditor editor={controller.editor} onChange={controller.notebook.scheduleAutosave} covered={assistantOpen} />
        </PanelBoundary>
        {assistantOpen && (
          <PanelBoundary key="assistant" label="Assistant">
            <AssistantPanel />
          </PanelBoundary>
        )}
      </div>
    </section>
  );
}

function Overlays() {
  const { store, time, templates } = useController();
  const timePanelOpen = useRootState((s) => s.timePanelOpen);
  const saveTemplateOpen = useRootState((s) => s.saveTemplateOpen);
  const shortcutsOpen = useRootState((s) => s.shortcutsOpen);
  const hotkey = useRootState((s) => s.hotkeyText);
  const contextMenu = useRootState((s) => s.contextMenu);
  return (
    <>
      {timePanelOpen && (
        <Overlay title="Time" className="time-panel" onClose={time.closePanel}>
          <PanelBoundary label="Time">
            <TimePanelBody />
          </PanelBoundary>
        </Overlay>
      )}
      {saveTemplateOpen && (
        <Overlay
          title="Save as template"
          className="save-tpl-panel"
          onClose={templates.closeSaveDialog}
          // Opened from the template menu, which is gone by then: back to the menu's button.
          returnTo={() => document.querySelector<HTMLElement>(".new-tmpl-toggle")}
        >
          <PanelBoundary label="Save as template">
            <SaveTemplateBody />
          </PanelBoundary>
        </Overlay>
      )}
      {shortcutsOpen && (
        <PanelBoundary label="Keyboard shortcuts">
          <ShortcutsPanel hotkey={hotkey} onClose={() => store.set({ shortcutsOpen: false })} />
        </PanelBoundary>
      )}
      {contextMenu && <NoteContextMenu at={contextMenu} />}
    </>
  );
}

// `covered`: the sign-in of a further account is shown over it; it stays laid out, out of sight
// and out of reach.
export function MainLayout({ covered = false }: { covered?: boolean }) {
  const { store, capture } = useController();
  const availableUpdate = useRootState((s) => s.availableUpdate !== null);
  const timeLogOffer = useRootState((s) => s.timeLogOffer !== null);
  const jurisdiction = useRootState((s) => s.jurisdiction);
  const consented = useRootState((s) => s.consented);
  const assistantOpen = useRootState((s) => s.assistantOpen);
  const deletedNote = useRootState((s) => s.deletedNotes.length > 0);
  // Every slot fails on its own: whatever one of them cannot show, the others stay usable.
  return (
    <main className={covered ? "app covered" : "app"} inert={covered} aria-hidden={covered || undefined}>
      {availableUpdate && (
        <PanelBoundary label="Update banner">
          <UpdateBanner />
        </PanelBoundary>
      )}
      <PanelBoundary label="Top bar">
        <TopBar />
      </PanelBoundary>
      <PanelBoundary label="Status bar">
        <StatusBar />
      </PanelBoundary>
      {timeLogOffer && (
        <div className="timelog-banner">
          <PanelBoundary label="Time">
            <TimeLogBanner />
          </PanelBoundary>
        </div>
      )}
      <div className="consent-wrap">
        <PanelBoundary label="Consent">
          <ConsentBar
            jurisdiction={jurisdiction}
            onJurisdiction={(code) => {
              store.set({ jurisdiction: jurisdictionByCode(code) });
              capture.consentGateChanged();
            }}
            consented={consented}
            onConsent={(value) => {
              store.set({ consented: value });
              capture.consentGateChanged();
            }}
          />
        </PanelBoundary>
      </div>
      <div className={assistantOpen ? "workspace assistant-active" : "workspace"}>
        <aside className="notesrail" aria-label="Notebook">
          <PanelBoundary label="Notes rail">
            <NotesRailPanel />
          </PanelBoundary>
        </aside>
        {deletedNote && <UndoToast />}
        <PanelBoundary label="Canvas">
          <Canvas />
        </PanelBoundary>
        <PanelBoundary label="Side rail">
          <SideRail />
        </PanelBoundary>
      </div>
      <PanelBoundary label="Overlays">
        <Overlays />
      </PanelBoundary>
    </main>
  );
}
