// Compares a command's outcome with one expectation of the contract table.

// `pending`: no answer came; the call of a command that ends the process answering it.
export type Outcome = { ok: true; value: unknown } | { ok: false; error: string } | { pending: true };

export interface Expectation {
  ok?: unknown;
  okJsonText?: unknown;
  okShape?: unknown;
  err?: string;
  errPrefix?: string;
  errAny?: boolean;
  restarts?: boolean;
}

function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  if (typeof value === "number") return Number.isInteger(value) ? "integer" : "number";
  return typeof value;
}

// Deep equality with object key order ignored. Returns the path of the first difference.
export function diff(actual: unknown, expected: unknown, path = "$"): string | null {
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual)) return `${path}: expected an array, got ${typeName(actual)}`;
    if (actual.length !== expected.length) return `${path}: expected ${expected.length} items, got ${actual.length}`;
    for (let i = 0; i < expected.length; i++) {
      const d = diff(actual[i], expected[i], `${path}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (expected && typeof expected === "object") {
    if (!actual || typeof actual !== "object" || Array.isArray(actual))
      return `${path}: expected an object, got ${typeName(actual)}`;
    const a = actual as Record<string, unknown>;
    const e = expected as Record<string, unknown>;
    const keys = Object.keys(e).sort().join(",");
    const got = Object.keys(a).sort().join(",");
    if (keys !== got) return `${path}: expected keys ${keys}, got ${got}`;
    for (const key of Object.keys(e)) {
      const d = diff(a[key], e[key], `${path}.${key}`);
      if (d) return d;
    }
    return null;
  }
  return Object.is(actual, expected) ? null : `${path}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`;
}

export function shapeDiff(actual: unknown, shape: unknown, path = "$"): string | null {
  if (shape && typeof shape === "object" && !Array.isArray(shape)) {
    const s = shape as Record<string, unknown>;
    if ("$type" in s) {
      const want = s.$type as string;
      const got = typeName(actual);
      if (want === "any" || want === got || (want === "number" && got === "integer")) return null;
      return `${path}: expected ${want}, got ${got}`;
    }
    if ("$match" in s) {
      if (typeof actual !== "string") return `${path}: expected a string, got ${typeName(actual)}`;
      return new RegExp(s.$match as string).test(actual) ? null : `${path}: ${JSON.stringify(actual)} does not match ${s.$match}`;
    }
    if (!actual || typeof actual !== "object" || Array.isArray(actual))
      return `${path}: expected an object, got ${typeName(actual)}`;
    const a = actual as Record<string, unknown>;
    const keys = Object.keys(s).sort().join(",");
    const got = Object.keys(a).sort().join(",");
    if (keys !== got) return `${path}: expected keys ${keys}, got ${got}`;
    for (const key of Object.keys(s)) {
      const d = shapeDiff(a[key], s[key], `${path}.${key}`);
      if (d) return d;
    }
    return null;
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(actual)) return `${path}: expected an array, got ${typeName(actual)}`;
    if (actual.length !== shape.length) return `${path}: expected ${shape.length} items, got ${actual.length}`;
    for (let i = 0; i < shape.length; i++) {
      const d = shapeDiff(actual[i], shape[i], `${path}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  return diff(actual, shape, path);
}

// null when the outcome meets the expectation, else a description of the mismatch.
export function check(outcome: Outcome, expect: Expectation): string | null {
  if (expect.restarts === true) return "pending" in outcome ? null : `expected no answer, got ${JSON.stringify(outcome)}`;
  if ("pending" in outcome) return "expected an answer, got none";
  const wantsError = "err" in expect || "errPrefix" in expect || "errAny" in expect;
  if (wantsError) {
    if (outcome.ok) return `expected an error, got ok ${JSON.stringify(outcome.value)}`;
    if (expect.err !== undefined && outcome.error !== expect.err)
      return `expected error ${JSON.stringify(expect.err)}, got ${JSON.stringify(outcome.error)}`;
    if (expect.errPrefix !== undefined && !outcome.error.startsWith(expect.errPrefix))
      return `expected error starting ${JSON.stringify(expect.errPrefix)}, got ${JSON.stringify(outcome.error)}`;
    return null;
  }
  if (!outcome.ok) return `expected ok, got error ${JSON.stringify(outcome.error)}`;
  if ("ok" in expect) return diff(outcome.value, expect.ok);
  if ("okShape" in expect) return shapeDiff(outcome.value, expect.okShape);
  if ("okJsonText" in expect) {
    if (typeof outcome.value !== "string") return `expected JSON text, got ${typeName(outcome.value)}`;
    let parsed: unknown;
    try {
      parsed = JSON.parse(outcome.value);
    } catch {
      return `expected JSON text, got ${JSON.stringify(outcome.value)}`;
    }
    return diff(parsed, expect.okJsonText);
  }
  return "expectation names no outcome";
}
