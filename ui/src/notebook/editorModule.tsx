// The block editor's libraries and styles, loaded apart from the first screen.
import { BlockNoteEditor, blockToNode, createExtension, type PartialBlock } from "@blocknote/core";
import { BlockNoteView } from "@blocknote/mantine";
import { Plugin } from "prosemirror-state";
import { useEffect, useMemo } from "react";
import "@blocknote/mantine/style.css";
import "./editor.css";
import type { EditorViewProps, SpliceOptions } from "../root/editorSlot";
import { safePaste } from "../markdown/paste";

// Marks the transactions of spliceBlocks, the only ones that change a held document.
const SPLICE = "brimnote-splice";
// Marks the splices after which every block of the document has an id of its own: the editor's id
// plugin would change nothing, yet looks each new block up from the document's start, so a slice
// of a long note's build cost the note's length times the slice's.
const IDS_UNIQUE = "brimnote-ids-unique";
// Editors whose document only spliceBlocks may change at the moment.
const held = new WeakSet<BlockNoteEditor>();
// True while a splice is dispatched: what the editor's plugins append to it (ids, fix-ups) goes
// through a hold too. They are tagged as appended only after the filter has seen them.
let splicing = false;

// While an editor is held, typing, pasting, dropping, undo and every other edit of the user leave
// its document as it is; the caret and the selection still move. Making the editor read-only
// instead would have the web view restyle the whole note twice, seconds for a long one.
function holdPlugin(isHeld: () => boolean): Plugin {
  return new Plugin({
    filterTransaction: (tr) =>
      !tr.docChanged || !isHeld() || splicing || tr.getMeta(SPLICE) === true,
    props: {
      handleDOMEvents: {
        // So that the page's text stays what the document says.
        beforeinput: (_view, event) => {
          if (!isHeld()) return false;
          event.preventDefault();
          return true;
        },
      },
    },
  });
}

export function createEditor(): BlockNoteEditor {
  const hold = createExtension({ key: "brimnoteHold", prosemirrorPlugins: [holdPlugin(() => held.has(editor))] });
  // No block-type animations: their extension walks the whole document on every keystroke.
  const editor: BlockNoteEditor = BlockNoteEditor.create({ pasteHandler: safePaste, animations: false, extensions: [hold] });
  return editor;
}

export function holdEdits(editor: BlockNoteEditor, hold: boolean): void {
  if (hold) held.add(editor);
  else held.delete(editor);
}

export function EditorView({ editor, onChange, popups }: EditorViewProps) {
  // The editing area is a bare contenteditable: screen readers need its name.
  useEffect(() => {
    editor.domElement?.setAttribute("aria-label", "Note");
  }, [editor]);
  // Every floating menu and toolbar (formatting, slash, link, side menu, file panel, table handles,
  // emoji) goes to the layer the notebook gives: inside the note's scroll area they were cut at its
  // edges.
  const portalElements = useMemo(() => ({ default: popups }), [popups]);
  return <BlockNoteView editor={editor} theme="dark" editable onChange={() => onChange()} portalElements={portalElements} />;
}

// Puts `blocks` in place of the document's top-level blocks `from` to `to` (indices, `to` not
// included) in one transaction of one step, so its cost follows the blocks put in and the
// document's length once, not once per block as a replace block by block does.
export function spliceBlocks(editor: BlockNoteEditor, from: number, to: number, blocks: PartialBlock[], options: SpliceOptions = {}): void {
  const nodes = blocks.map((block) => blockToNode(block, editor.pmSchema, editor.schema.styleSchema));
  skipIdCheckOfUniqueIds(editor);
  splicing = true;
  try {
    editor.transact((tr) => {
      const group = tr.doc.firstChild;
      if (!group || from < 0 || to < from || to > group.childCount) throw new Error("no such blocks in the note");
      // Positions counted from the nearer end of the group.
      const offset = (index: number) => {
        if (index <= group.childCount / 2) {
          let pos = 1;
          for (let i = 0; i < index; i++) pos += group.child(i).nodeSize;
          return pos;
        }
        let pos = 1 + group.content.size;
        for (let i = group.childCount - 1; i >= index; i--) pos -= group.child(i).nodeSize;
        return pos;
      };
      const start = offset(from);
      const end = to === from ? start : offset(to);
      tr.replaceWith(start, end, nodes);
      tr.setMeta(SPLICE, true);
      if (idsUnique(tr.doc)) tr.setMeta(IDS_UNIQUE, true);
      if (options.time !== undefined) tr.setTime(options.time);
      if (options.outsideHistory) tr.setMeta("addToHistory", false);
    });
  } finally {
    splicing = false;
  }
}

type Node = ReturnType<typeof blockToNode>;

// Whether every node of the document that takes an id has one, and none the same as another's.
// One walk over the blocks, not their text: a few milliseconds for tens of thousands of blocks.
function idsUnique(doc: Node): boolean {
  const seen = new Set<string>();
  let unique = true;
  doc.descendants((node) => {
    if (!unique) return false;
    if ("id" in node.attrs) {
      const id: unknown = node.attrs.id;
      if (typeof id !== "string" || id === "" || seen.has(id)) unique = false;
      else seen.add(id);
    }
    return unique && !node.isTextblock;
  });
  return unique;
}

// The editor's id plugin passes over transactions marked IDS_UNIQUE; any other (an edit, or a
// block another plugin adds) it checks as before.
const skipping = new WeakSet<object>();
function skipIdCheckOfUniqueIds(editor: BlockNoteEditor): void {
  for (const plugin of editor.prosemirrorState.plugins) {
    const { spec } = plugin;
    const key = (plugin as unknown as { key?: unknown }).key;
    const check = spec.appendTransaction;
    if (typeof key !== "string" || !key.startsWith("uniqueID$") || !check || skipping.has(spec)) continue;
    spec.appendTransaction = (transactions, oldState, newState) =>
      transactions.every((tr) => tr.getMeta(IDS_UNIQUE) === true) ? null : check.call(plugin, transactions, oldState, newState);
    skipping.add(spec);
  }
}
