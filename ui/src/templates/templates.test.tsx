import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { flush, renderApp } from "../testing/renderApp";
import type { FakeBridge } from "../testing/fakeBridge";
import { BUILTIN_TEMPLATES } from "./builtin";
import { NOTHING_TO_SAVE, PUBLISHED, SAVED_TO_ORG } from "./templates";

const text = (t: string) => [{ type: "text" as const, text: t, styles: {} }];
const para = (t: string) => ({ type: "paragraph" as const, content: text(t) });

async function app(setup: (f: FakeBridge) => void = () => {}, openId = "old") {
  const rendered = await renderApp({
    setup: (f) => {
      f.addNote({ id: "old", title: "Old", blocks: [para("old content")] });
      setup(f);
    },
  });
  await waitFor(() => expect(rendered.controller.store.get().openNoteId).toBe(openId));
  await flush();
  rendered.fake.calls.length = 0;
  return rendered;
}

const openMenu = () => fireEvent.click(screen.getByTitle("New from a template"));
const menu = () => document.querySelector(".tmpl-menu") as HTMLElement;

async function openDialog() {
  openMenu();
  fireEvent.click(screen.getByText("+ Save this note as a template…"));
  await screen.findByPlaceholderText("Template name…");
}

describe("built-in templates", () => {
  it.each([
    ["sales", 163],
    ["kickoff", 162],
    ["oneonone", 73],
    ["quote", 154],
  ])("%s has its exact body of %i characters", (key, length) => {
    const t = BUILTIN_TEMPLATES.find((b) => b.key === key)!;
    expect(t.body).toHaveLength(length);
    expect(t.body.endsWith("\n")).toBe(true);
    expect(t.body.endsWith("\n\n")).toBe(false);
  });

  it("1:1 makes a new note of its headings, saves the open note first and leaves it as it was", async () => {
    const { fake, controller, editor } = await app();
    act(() => {
      editor.insertBlocks([para("typed before")], editor.document[0], "after");
    });
    openMenu();
    // Opening the menu loads the shared templates again after a failed load (no service here).
    const loads = fake.callsOf("list_templates").length;
    fireEvent.click(within(menu()).getByText("1:1"));
    expect(menu()).toBeNull();
    await waitFor(() => expect(controller.store.get().openNoteId).not.toBe("old"));
    await flush();
    const doc = editor.document;
    expect(doc.map((b) => [b.type, b.props && "level" in b.props ? b.props.level : null])).toEqual([
      ["heading", 1],
      ["heading", 2],
      ["heading", 2],
      ["heading", 2],
      ["heading", 2],
      ["heading", 2],
    ]);
    const saves = fake.callsOf("save_note");
    expect(saves[0].id).toBe("old");
    expect(String(saves[0].blocks)).toContain("typed before");
    expect(saves[1]).toMatchObject({ id: controller.store.get().openNoteId, title: "1:1" });
    expect(JSON.stringify(fake.notes.get("old")!.blocks)).toContain("old content");
    expect(fake.callsOf("use_template")).toEqual([]);
    expect(fake.callsOf("list_templates")).toHaveLength(loads);
  });

  it.each(["Sales / discovery call", "Client kickoff", "Quote follow-up"])(
    "%s: the typing starts after the first field label, in plain text",
    async (name) => {
      const { controller, editor } = await app();
      openMenu();
      fireEvent.click(within(menu()).getByText(name));
      await waitFor(() => expect(controller.store.get().openNoteId).not.toBe("old"));
      expect(editor.isFocused()).toBe(true);
      act(() => editor.insertInlineContent("Acme", { updateSelection: true }));
      const field = editor.document.find((b) => JSON.stringify(b.content).includes("Acme"))!;
      const runs = field.content as { text: string; styles: Record<string, unknown> }[];
      const label = runs[0];
      expect(label.styles).toEqual({ bold: true });
      const typed = runs.find((r) => r.text.includes("Acme"))!;
      expect(typed).toEqual({ type: "text", text: " Acme\n", styles: {} });
      // Each label keeps its bold and is followed by a plain blank.
      expect(runs.filter((r) => r.styles.bold).map((r) => r.text.endsWith(":"))).toEqual([true, true]);
    },
  );

  it("titles Quote follow-up as Quote followup", async () => {
    const { fake, controller } = await app();
    openMenu();
    fireEvent.click(within(menu()).getByText("Quote follow-up"));
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(2));
    expect(fake.callsOf("save_note")[1]).toMatchObject({ id: controller.store.get().openNoteId, title: "Quote followup" });
  });

  it("creates no note when the open note could not be saved, and says why", async () => {
    const { fake, controller, editor } = await app();
    act(() => {
      editor.insertBlocks([para("unsaved words")], editor.document[0], "after");
    });
    fake.overrides.save_note = () => {
      throw "disk full";
    };
    openMenu();
    fireEvent.click(within(menu()).getByText("1:1"));
    await waitFor(() => expect(controller.store.get().statusText).toContain("disk full"));
    expect(controller.store.get().statusText.startsWith("❌")).toBe(true);
    expect(controller.store.get().openNoteId).toBe("old");
    expect(JSON.stringify(editor.document)).toContain("unsaved words");
    expect(fake.callsOf("save_note")).toHaveLength(1);
  });
});

describe("shared templates", () => {
  const shared = (n: number, prefix: string, uses = 0) =>
    Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}`, name: `${prefix} ${i}`, body: `# ${prefix} ${i}\n`, uses }));

  it("lists the org's with counts above 0 and the first 8 of the community's with every count", async () => {
    await app((f) => {
      f.service["/templates/list"] = {
        reply: { org: [...shared(1, "Org"), { id: "o2", name: "Used", body: "", uses: 3 }], community: shared(10, "Pub") },
      };
    });
    openMenu();
    const headings = [...menu().querySelectorAll(".tmpl-menu-h")].map((h) => h.textContent);
    expect(headings).toEqual(["Built-in", "Your org", "Community"]);
    const rows = [...menu().querySelectorAll(".tmpl-item-row")].map((r) => [
      r.querySelector(".tmpl-item-name")!.textContent,
      r.querySelector(".tmpl-uses")?.textContent ?? null,
    ]);
    expect(rows.slice(0, 2)).toEqual([
      ["Org 0", null],
      ["Used", "3×"],
    ]);
    expect(rows.slice(2)).toHaveLength(8);
    expect(rows[2]).toEqual(["Pub 0", "0 uses"]);
    // Every entry is a tmpl-item beside the shared menu item; the shared ones are rows, the last saves.
    const classes = [...menu().querySelectorAll("button")].map((b) => b.className);
    expect(new Set(classes)).toEqual(
      new Set(["menu-item tmpl-item", "menu-item tmpl-item tmpl-item-row", "menu-item tmpl-item tmpl-save"]),
    );
    expect(classes[classes.length - 1]).toBe("menu-item tmpl-item tmpl-save");
  });

  it.each([
    ["missing", undefined],
    ["blank", " \u200b\n "],
    ["not a text", 42],
  ])("names an entry whose name is %s “Untitled template”, and says its count apart from its name", async (_, name) => {
    await app((f) => {
      f.service["/templates/list"] = { reply: { org: [], community: [{ id: "c1", name, body: "# x\n", uses: 2 }] } };
    });
    openMenu();
    await waitFor(() => expect(menu().querySelector(".tmpl-item-row")).not.toBeNull());
    expect(menu().querySelector(".tmpl-item-name")!.textContent).toBe("Untitled template");
    expect(screen.getByRole("menuitem", { name: /^Untitled template, ?2 uses$/ })).toBeTruthy();
  });

  it("keeps the entries under the pointer when a reload on focus brings them in another order", async () => {
    const { fake } = await app((f) => {
      f.service["/templates/list"] = { reply: { org: shared(3, "Org"), community: shared(3, "Pub") } };
    });
    openMenu();
    const names = () => [...menu().querySelectorAll(".tmpl-item-name")].map((n) => n.textContent);
    expect(names()).toEqual(["Org 0", "Org 1", "Org 2", "Pub 0", "Pub 1", "Pub 2"]);
    fireEvent.mouseOver(menu().querySelector(".tmpl-item-row")!);
    fake.service["/templates/list"] = { reply: { org: shared(3, "Org").reverse(), community: shared(3, "Pub").reverse() } };
    fireEvent.focus(window);
    await waitFor(() => expect(fake.callsOf("list_templates")).toHaveLength(1));
    await flush();
    expect(names()).toEqual(["Org 0", "Org 1", "Org 2", "Pub 0", "Pub 1", "Pub 2"]);
    fireEvent.mouseLeave(menu());
    expect(names()).toEqual(["Org 2", "Org 1", "Org 0", "Pub 2", "Pub 1", "Pub 0"]);
  });

  it("keeps media out of a template's note, counts the use and reloads the lists", async () => {
    const body = [
      "# From the community",
      "![tracker](http://127.0.0.1:9/pixel.png)",
      '<img src="http://127.0.0.1:9/x.png"> <video src="http://127.0.0.1:9/v.mp4"></video> <audio src="http://127.0.0.1:9/a.mp3">',
      "- item ![](http://127.0.0.1:9/in-list.png)",
      "",
    ].join("\n");
    const { fake, controller, editor } = await app((f) => {
      f.service["/templates/list"] = { reply: { org: [], community: [{ id: "t-1", name: "Spy", body, uses: 0 }] } };
      f.service["/templates/use"] = { reply: { template: {} } };
    });
    openMenu();
    fireEvent.click(within(menu()).getByText("Spy"));
    await waitFor(() => expect(fake.callsOf("list_templates")).toHaveLength(1));
    expect(fake.callsOf("use_template")).toEqual([{ id: "t-1" }]);
    const types = JSON.stringify(editor.document.map((b) => [b.type, b.children.map((c) => c.type)]));
    expect(types).not.toMatch(/image|video|audio|file/);
    expect(document.querySelector(".bn-editor img, .bn-editor video, .bn-editor audio")).toBeNull();
    expect(controller.store.get().openNoteId).not.toBe("old");
  });
});

describe("saving the open note as a template", () => {
  it("sends the whole note under a trimmed name, then closes, resets and says where it went", async () => {
    const { fake, controller } = await app((f) => {
      f.service["/templates/create"] = { reply: { template: {} } };
      f.service["/templates/list"] = { reply: { org: [], community: [] } };
    });
    for (const [name, visibility, sentName, status] of [
      ["  Weekly  ", "Community", "Weekly", PUBLISHED],
      ["   ", null, "Untitled template", SAVED_TO_ORG],
    ] as const) {
      await openDialog();
      fireEvent.change(screen.getByPlaceholderText("Template name…"), { target: { value: name } });
      if (visibility) fireEvent.click(screen.getByLabelText(new RegExp(visibility)));
      fireEvent.click(screen.getByText("Save template"));
      await waitFor(() => expect(controller.store.get().saveTemplateOpen).toBe(false));
      expect(fake.callsOf("create_template").pop()).toEqual({
        name: sentName,
        description: "",
        category: "",
        body: "old content\n",
        visibility: visibility ? "community" : "org",
        authorName: "",
      });
      expect(controller.store.get().statusText).toBe(status);
      await openDialog();
      expect((screen.getByPlaceholderText("Template name…") as HTMLInputElement).value).toBe("");
      expect(document.querySelector(".save-tpl-vis .active")!.textContent).toContain("Your org");
      fireEvent.click(screen.getByText("Cancel"));
    }
  });

  it("keeps the dialog and its inputs when the save fails, disables saving meanwhile, and drops the old success text", async () => {
    let fail = false;
    const { fake, controller } = await app((f) => {
      f.service["/templates/create"] = () => (fail ? { status: 400, reply: { error: "A template needs a name." } } : { reply: {} });
    });
    await openDialog();
    fireEvent.click(screen.getByText("Save template"));
    await waitFor(() => expect(controller.store.get().statusText).toBe(SAVED_TO_ORG));
    fail = true;
    await openDialog();
    fireEvent.change(screen.getByPlaceholderText("Template name…"), { target: { value: "Mine" } });
    fireEvent.click(screen.getByLabelText(/Community/));
    const release = fake.hold("create_template");
    fireEvent.click(screen.getByText("Save template"));
    await flush();
    expect((screen.getByText("Save template") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText("Save template"));
    release();
    await waitFor(() => expect(controller.store.get().savingTemplate).toBe(false));
    expect(fake.callsOf("create_template")).toHaveLength(2);
    expect(controller.store.get().statusText).toBe("❌ A template needs a name.");
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("❌ A template needs a name.");
    expect((screen.getByPlaceholderText("Template name…") as HTMLInputElement).value).toBe("Mine");
    expect(document.querySelector(".save-tpl-vis .active")!.textContent).toContain("Community");
    expect((screen.getByText("Save template") as HTMLButtonElement).disabled).toBe(false);
  });

  it("sends nothing for a note of empty paragraphs and keeps the dialog open", async () => {
    const { fake, controller } = await app(
      (f) => f.addNote({ id: "blank", title: "", blocks: [{ type: "paragraph" }, { type: "paragraph" }] }),
      "blank",
    );
    await openDialog();
    fireEvent.click(screen.getByText("Save template"));
    await flush();
    expect(fake.callsOf("create_template")).toEqual([]);
    expect(controller.store.get().statusText).toBe(NOTHING_TO_SAVE);
    expect(controller.store.get().saveTemplateOpen).toBe(true);
  });

  it("keeps the name and choice across Cancel, × and a click outside", async () => {
    await app();
    await openDialog();
    fireEvent.change(screen.getByPlaceholderText("Template name…"), { target: { value: "Draft" } });
    fireEvent.click(screen.getByLabelText(/Community/));
    for (const close of [
      () => fireEvent.click(screen.getByText("Cancel")),
      () => fireEvent.click(screen.getByLabelText("Close")),
      () => {
        // A press and a release on the backdrop.
        const backdrop = document.querySelector(".shortcuts-overlay")!;
        fireEvent.mouseDown(backdrop);
        fireEvent.mouseUp(backdrop);
        fireEvent.click(backdrop);
      },
    ]) {
      close();
      expect(document.querySelector(".save-tpl-panel")).toBeNull();
      await openDialog();
      await waitFor(() => expect((screen.getByPlaceholderText("Template name…") as HTMLInputElement).value).toBe("Draft"));
      expect(document.querySelector(".save-tpl-vis .active")!.textContent).toContain("Community");
    }
  });
});
