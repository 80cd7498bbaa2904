import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useController, useRootState } from "../root/useRoot";
import { conversationText, threadKey, turnError as lastTurnError, withDictation, type Message } from "./assistant";
import { useFocusBack } from "../layout/focusBack";
import { HOVER_LIMIT, longText, labelText } from "../display/text";

const EXAMPLES = [
  "I just got off a call with Acme, let me think through it…",
  "Help me plan my week",
  "What did I commit to last week?",
  "Prep me for my meeting with [a contact]",
];

function EmptyState() {
  return (
    <div className="asst-empty">
      <div className="asst-empty-title">Think out loud with me —</div>
      <div className="asst-empty-sub">
        talk it through however you like (type or hit <b>Voice</b>), then <b>Commit to transcript</b> and I'll drop it
        into your transcript. Tidy it, hit Fuse for clean notes, and any contacts, tasks and deals go to Quorvane.
      </div>
      <ul className="asst-empty-eg">
        {EXAMPLES.map((e) => (
          <li key={e}>{`"${e}"`}</li>
        ))}
      </ul>
    </div>
  );
}

// Messages are plain text: whatever the service writes stays characters on screen. A reply is
// kept in the thread as sent; only its display loses long runs of blanks and what lies past a
// box's length.
const Bubble = memo(function Bubble({ message }: { message: Message }) {
  const shown = useMemo(() => longText(message.content), [message.content]);
  return (
    <div className={`asst-msg ${message.role}`}>
      <div className="asst-bubble" style={{ whiteSpace: "pre-wrap" }}>
        {shown}
      </div>
      {/* A message the assistant never answered says so; it goes again with the next one. */}
      {message.error !== undefined && <div className="asst-unanswered">Not answered — sent again with your next message</div>}
    </div>
  );
});

// The assistant's conversation, in place of the editor while it is open.
export default function AssistantPanel() {
  const { assistant, store } = useController();
  const key = useRootState((s) => threadKey(s.openNoteId));
  const awaitingReply = useRootState((s) => s.assistantPending.includes(key));
  const dictating = useRootState((s) => s.dictating);
  const dictationBuffer = useRootState((s) => s.dictationBuffer);
  const canDictate = useRootState((s) => !s.listening);
  const canCommit = useRootState((s) => !s.listening && !s.working);

  const [thread, setThread] = useState<Message[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [inputText, setInputText] = useState("");
  const [committing, setCommitting] = useState(false);
  // The last turn's failure stays with the conversation (and its file) until the next turn.
  const turnError = lastTurnError(thread);
  const composer = useRef<HTMLTextAreaElement>(null);
  const sendButton = useRef<HTMLButtonElement>(null);
  const keyRef = useRef(key);
  keyRef.current = key;
  // Counts the updates of the thread on view, so a load that answers after one is dropped.
  const updates = useRef(0);
  const threadArea = useRef<HTMLDivElement>(null);

  useEffect(
    () =>
      assistant.subscribe((update) => {
        if (update.key !== keyRef.current) return;
        updates.current += 1;
        setThread(update.thread);
      }),
    [assistant],
  );

  // The thread of the key on view; a turn still awaited shows the conversation it sent.
  useEffect(() => {
    let current = true;
    const pending = assistant.pendingThread(key);
    setThread(pending ?? []);
    setLoaded(false);
    const seen = updates.current;
    void assistant.loadThread(key).then((stored) => {
      if (!current) return;
      if (updates.current === seen && assistant.pendingThread(key) === null) setThread(stored);
      setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [assistant, key]);

  // Dictated text joins the composer once dictation has ended.
  useEffect(() => {
    const buffer = store.get().dictationBuffer;
    if (dictating || buffer.trim() === "") return;
    setInputText((text) => withDictation(text, buffer));
    assistant.consumeDictation();
  }, [assistant, store, dictating]);

  useEffect(() => {
    const area = threadArea.current;
    if (area && typeof area.scrollTo === "function") area.scrollTo({ top: area.scrollHeight, behavior: "smooth" });
  }, [thread, awaitingReply]);

  const send = () => {
    // Nothing is sent before the stored thread is on view, so a quick first send cannot
    // overwrite it; nor while dictating, when the composer is still filling.
    if (!loaded || dictating) return;
    // Sent with the button, the next message is typed in the composer: the focus waits there.
    if (document.activeElement === sendButton.current) composer.current?.focus();
    if (assistant.sendTurn(key, thread, inputText)) setInputText("");
  };

  const commit = async () => {
    if (committing || thread.length === 0 || !canCommit) return;
    setCommitting(true);
    try {
      await assistant.commitConversation(conversationText(thread));
    } finally {
      setCommitting(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };

  const typed = inputText.trim();
  const shown = dictating ? `${typed === "" ? "" : `${typed} `}${dictationBuffer}` : inputText;
  const sendDisabled =
    awaitingReply || dictating || !loaded || (typed === "" && dictationBuffer.trim() === "");
  const voiceEnabled = canDictate || dictating;
  // The composer is disabled while the reply is awaited: it gets the focus back with the reply.
  useFocusBack(composer, awaitingReply);

  return (
    <div className="asst">
      <div className="asst-thread" ref={threadArea}>
        {thread.length === 0 ? <EmptyState /> : thread.map((m, i) => <Bubble key={i} message={m} />)}
        {awaitingReply && (
          <div className="asst-msg assistant">
            <div className="asst-bubble asst-typing">…</div>
          </div>
        )}
      </div>
      {/* Two lines at most, so a long error never pushes the conversation out of the panel; the
          whole text is its tooltip. */}
      {turnError !== "" && (
        <div className="asst-error" title={labelText(turnError, HOVER_LIMIT)}>
          {labelText(turnError)}
        </div>
      )}
      {thread.length >= 4 && !committing && !awaitingReply && (
        <button type="button" className="asst-nudge" disabled={!canCommit} onClick={() => void commit()}>
          Done thinking? Commit this to your transcript →
        </button>
      )}
      {thread.length > 0 && (
        <button type="button" className="asst-distil" disabled={committing || !canCommit} onClick={() => void commit()}>
          {committing ? "Committing…" : "Commit to transcript"}
        </button>
      )}
      <div className="asst-composer">
        <textarea
          ref={composer}
          className="asst-input"
          rows={2}
          aria-label="Message"
          value={shown}
          readOnly={dictating}
          disabled={awaitingReply}
          placeholder={dictating ? "Listening…" : "Think out loud, ask, or plan…"}
          onChange={(e) => {
            if (!dictating) setInputText(e.target.value);
          }}
          onKeyDown={onKeyDown}
        />
        <div className="asst-composer-actions">
          <button
            type="button"
            className={dictating ? "asst-mic on" : "asst-mic"}
            disabled={!voiceEnabled}
            title={voiceEnabled ? "Rather talk? Dictate — transcribed on-device" : "Stop the meeting recorder to dictate"}
            onClick={() => void assistant.toggleDictation()}
          >
            {dictating ? "● Stop" : "Voice"}
          </button>
          <button ref={sendButton} type="button" className="asst-send" disabled={sendDisabled} onClick={send}>
            Send
          </button>
        </div>
      </div>
      {thread.length > 0 && (
        <button type="button" className="asst-clear" onClick={() => assistant.clearThread(key)}>
          Clear conversation
        </button>
      )}
    </div>
  );
}
