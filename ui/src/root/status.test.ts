import { describe, expect, it } from "vitest";
import { StatusLine, type StatusHow, type StatusKind, type StatusShown } from "./status";

type Step = ["set", string] | ["set", string, StatusHow] | ["fail", StatusKind, string] | ["clear", StatusKind];

function run(steps: Step[]): StatusShown {
  let shown: StatusShown = { statusText: "idle", statusFailed: false };
  const line = new StatusLine("idle", (s) => (shown = s));
  for (const step of steps) {
    if (step[0] === "set") line.set(step[1], step[2]);
    else if (step[0] === "fail") line.fail(step[1], step[2]);
    else line.clear(step[1]);
  }
  return shown;
}

describe("the status line", () => {
  it.each<[string, Step[], string, boolean]>([
    ["a failure shows", [["fail", "extract", "❌ extract: 500"]], "❌ extract: 500", true],
    [
      "a start or success of its kind takes it away, back to the state told before",
      [["set", "Listening…", "lasting"], ["fail", "extract", "❌ extract: 500"], ["clear", "extract"]],
      "Listening…",
      false,
    ],
    [
      "a one-off word before the failure does not come back, stale: the idle text does",
      [["set", "Nothing to fuse yet"], ["fail", "fuse", "❌ fuse: 500"], ["clear", "fuse"]],
      "idle",
      false,
    ],
    [
      "the idle text comes back when it stood before",
      [["fail", "fuse", "❌ fuse: 500"], ["clear", "fuse"]],
      "idle",
      false,
    ],
    [
      "a step of progress goes under the failure on view, and shows once the failure goes",
      [["set", "Loading Whisper… 1%", "progress"], ["fail", "extract", "❌ extract: 500"], ["set", "Loading Whisper… 40%", "progress"]],
      "❌ extract: 500",
      true,
    ],
    [
      "progress under a failure shows its last step when the failure goes",
      [["fail", "extract", "❌ extract: 500"], ["set", "Loading Whisper… 40%", "progress"], ["set", "Loading Whisper… 41%", "progress"], ["clear", "extract"]],
      "Loading Whisper… 41%",
      false,
    ],
    [
      "with no failure on view, progress shows at once",
      [["set", "Finalising…", "lasting"], ["set", "Loading Whisper… 3%", "progress"]],
      "Loading Whisper… 3%",
      false,
    ],
    [
      "the outcome of the work covers the failure, as any new message does",
      [["fail", "extract", "❌ extract: 500"], ["set", "Loading Whisper… 40%", "progress"], ["set", "✅ 12.0s transcribed"]],
      "✅ 12.0s transcribed",
      false,
    ],
    [
      "another kind's success leaves it standing",
      [["fail", "extract", "❌ extract: 500"], ["clear", "fuse"], ["clear", "time"]],
      "❌ extract: 500",
      true,
    ],
    [
      "clearing an older failure never hides a newer one of another kind",
      [["fail", "extract", "❌ extract: 500"], ["fail", "fuse", "❌ fuse: reset"], ["clear", "extract"]],
      "❌ fuse: reset",
      true,
    ],
    [
      "an older failure still standing shows again when the newer one goes",
      [["fail", "extract", "❌ extract: 500"], ["fail", "fuse", "❌ fuse: reset"], ["clear", "fuse"]],
      "❌ extract: 500",
      true,
    ],
    [
      "a second failure of a kind replaces its first, and shows on top",
      [["fail", "fuse", "❌ fuse: one"], ["fail", "time", "Couldn't log time: x"], ["fail", "fuse", "❌ fuse: two"]],
      "❌ fuse: two",
      true,
    ],
    [
      "a newer message covers every failure, and they do not come back",
      [["fail", "fuse", "❌ fuse: one"], ["set", "Added the clean notes to your note."], ["clear", "time"]],
      "Added the clean notes to your note.",
      false,
    ],
    ["clearing a kind with no failure changes nothing", [["set", "kept"], ["clear", "fuse"]], "kept", false],
    [
      "a failure covered by a message is gone with it",
      [["fail", "fuse", "❌ fuse: one"], ["set", "kept"], ["clear", "fuse"]],
      "kept",
      false,
    ],
  ])("%s", (_, steps, text, failed) => {
    expect(run(steps)).toEqual({ statusText: text, statusFailed: failed });
  });

  it("tells which failure of a kind it holds", () => {
    const line = new StatusLine("idle", () => {});
    line.fail("workspace", "❌ w");
    line.set("newer");
    expect(line.failure("workspace")).toBeNull();
    line.fail("workspace", "❌ w2");
    expect(line.failure("workspace")).toBe("❌ w2");
  });
});
