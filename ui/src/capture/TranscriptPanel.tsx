import { FallbackRetry } from "../fallback/FallbackRetry";
import { useController, useRootState } from "../root/useRoot";

export function TranscriptPanel() {
  const { store } = useController();
  const listening = useRootState((s) => s.listening);
  const transcript = useRootState((s) => s.transcriptText);
  return (
    <div className="panel">
      <div className="panel-h-row">
        <h3>{listening ? "Live transcript" : "Transcript"}</h3>
        {transcript !== "" && (
          <button className="panel-clear" title="Clear transcript" onClick={() => store.set({ transcriptText: "" })}>
            Clear
          </button>
        )}
      </div>
      <textarea
        className="out sm transcript-edit"
        aria-label="Transcript"
        placeholder="— transcript streams in here as you capture — edit it freely before you fuse —"
        readOnly={listening}
        value={transcript}
        onChange={(e) => store.set({ transcriptText: e.target.value })}
      />
      <FallbackRetry />
    </div>
  );
}
