import { describe, expect, it } from "vitest";
import { check, type Expectation, type Outcome } from "./match";
import { installFakeBridge, type ServiceReply, type StoredAccount } from "../testing/fakeBridge";
import { invoke } from "../shell";

interface Case {
  name: string;
  auth?: { active_email?: string; accounts?: StoredAccount[] };
  service?: Record<string, ServiceReply>;
  steps: { cmd: string; args: Record<string, unknown>; expect: Expectation }[];
}

// Each feature keeps the contracts of the commands it calls beside its code.
const files = import.meta.glob<{ cases: Case[] }>("../*/*.contract.json", { eager: true, import: "default" });
const cases = Object.entries(files).flatMap(([path, table]) => {
  const feature = path.split("/")[1];
  return table.cases.map((c) => [`${feature}: ${c.name}`, c] as const);
});

describe("command contracts against the in-memory bridge", () => {
  it("finds the contract files of the features", () => {
    expect(Object.keys(files)).toEqual(expect.arrayContaining(["../notebook/notebook.contract.json", "../login/login.contract.json"]));
  });

  it.each(cases)("%s", async (_name, contract) => {
    const fake = installFakeBridge();
    if (contract.auth) fake.loadAuth(contract.auth);
    fake.service = { ...(contract.service ?? {}) };
    for (const [index, step] of contract.steps.entries()) {
      let outcome: Outcome;
      const answered = invoke(step.cmd, step.args).then(
        (value): Outcome => ({ ok: true, value }),
        (error: unknown): Outcome => {
          expect(typeof error).toBe("string");
          return { ok: false, error: error as string };
        },
      );
      if (step.expect.restarts) {
        // The in-memory bridge answers within the current turn's microtasks; a restart never does.
        const later = new Promise<Outcome>((resolve) => setTimeout(() => resolve({ pending: true }), 0));
        outcome = await Promise.race([answered, later]);
        if ("pending" in outcome) expect(fake.restarts).toBe(1);
      } else {
        outcome = await answered;
      }
      expect(check(outcome, step.expect), `step ${index} (${step.cmd})`).toBeNull();
    }
  });
});

describe("expectation matcher", () => {
  it.each([
    [{ ok: true, value: { a: 1, b: [2] } }, { ok: { b: [2], a: 1 } }, true],
    [{ ok: true, value: { a: 1 } }, { ok: { a: 1, b: 2 } }, false],
    [{ ok: true, value: "[1, 2]" }, { okJsonText: [1, 2] }, true],
    [{ ok: true, value: { id: "sp-12", n: 3 } }, { okShape: { id: { $match: "^sp-[0-9]+$" }, n: { $type: "integer" } } }, true],
    [{ ok: true, value: { id: "x-12", n: 3 } }, { okShape: { id: { $match: "^sp-[0-9]+$" }, n: { $type: "integer" } } }, false],
    [{ ok: true, value: [1.5] }, { okShape: [{ $type: "integer" }] }, false],
    [{ ok: false, error: "bad blocks json: EOF" }, { errPrefix: "bad blocks json: " }, true],
    [{ ok: false, error: "x" }, { err: "y" }, false],
    [{ ok: true, value: null }, { errAny: true }, false],
    [{ ok: false, error: "x" }, { ok: null }, false],
    [{ pending: true }, { restarts: true }, true],
    [{ ok: true, value: null }, { restarts: true }, false],
    [{ pending: true }, { ok: null }, false],
  ] as [Outcome, Expectation, boolean][])("%j against %j", (outcome, expectation, passes) => {
    expect(check(outcome, expectation) === null).toBe(passes);
  });
});
