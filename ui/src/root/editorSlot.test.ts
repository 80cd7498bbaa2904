import { describe, expect, it, vi } from "vitest";
import { EditorSlot } from "./editorSlot";
import { heldEditorModule } from "../testing/heldEditor";

describe("the editor slot", () => {
  it("fetches the module once and creates one editor", async () => {
    const { load, release } = heldEditorModule();
    const slot = new EditorSlot(load);
    expect(load).not.toHaveBeenCalled();
    slot.load();
    slot.load();
    expect(slot.current).toBeNull();
    release();
    const editor = await slot.ready;
    slot.load();
    expect(load).toHaveBeenCalledTimes(1);
    expect(slot.current).toBe(editor);
    expect(slot.loaded()?.editor).toBe(editor);
  });

  it("tells the view before the steps that wait for the editor go on", async () => {
    const { load, release } = heldEditorModule();
    const slot = new EditorSlot(load);
    const order: string[] = [];
    slot.subscribe(() => order.push("view"));
    const waiting = slot.ready.then(() => order.push("step"));
    slot.load();
    release();
    await waiting;
    expect(order).toEqual(["view", "step"]);
  });

  it("ends the waiting steps and tells the view when the module does not load", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const slot = new EditorSlot(() => Promise.reject(new Error("Load failed")));
    const told = vi.fn();
    slot.subscribe(told);
    slot.load();
    await expect(slot.ready).rejects.toBe("Load failed");
    expect(slot.current).toBeNull();
    expect(slot.failed()).toBe("Load failed");
    expect(told).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();
  });
});
