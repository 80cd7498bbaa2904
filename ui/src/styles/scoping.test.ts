// Each feature's stylesheet styles only its own elements, so the order in which the stylesheets are
// imported can never change a look. A feature may refine a shared shape (a popup menu, a list row, a
// button) only together with a class of its own, which outweighs the shared rule wherever it stands.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");

function cssFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return cssFiles(path);
    return name.endsWith(".css") ? [path] : [];
  });
}

// The selectors of every rule, also inside @media and @supports blocks; keyframes have none.
export function selectorsOf(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: string[] = [];
  let i = 0;
  const block = (end: number) => {
    while (i < end) {
      const open = text.indexOf("{", i);
      if (open < 0 || open >= end) return;
      const head = text.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      while (j < text.length && depth > 0) {
        if (text[j] === "{") depth++;
        else if (text[j] === "}") depth--;
        j++;
      }
      if (head.startsWith("@media") || head.startsWith("@supports")) {
        i = open + 1;
        block(j - 1);
      } else if (!head.startsWith("@")) {
        out.push(...head.split(",").map((s) => s.trim()).filter(Boolean));
      }
      i = j;
    }
  };
  block(text.length);
  return out;
}

// The classes of the element a selector styles: its last compound, pseudo-classes set aside.
export function subjectClasses(selector: string): string[] {
  const parts = selector.replace(/::?[a-z-]+(\([^)]*\))?/g, " ").trim().split(/\s*[\s>+~]\s*/);
  const last = parts[parts.length - 1] ?? "";
  return [...last.matchAll(/\.([A-Za-z0-9_-]+)/g)].map((m) => m[1]);
}

const files = cssFiles(SRC).filter((f) => !f.includes("node_modules"));
const shared = files.filter((f) => relative(SRC, f).startsWith("styles"));
const features = files.filter((f) => !shared.includes(f));
const rulesOf = (file: string) => selectorsOf(readFileSync(file, "utf8")).map((s) => ({ s, classes: subjectClasses(s) }));

describe("stylesheet parsing", () => {
  it.each([
    [".a, .b:hover {x:1} @media print { .c .d > .e.f {y:2} } @keyframes k { from {z:0} }", [".a", ".b:hover", ".c .d > .e.f"]],
    ["/* .gone {} */ .kept::before { content: '{' }", [".kept::before"]],
  ])("finds the selectors of %s", (css, selectors) => {
    expect(selectorsOf(css)).toEqual(selectors);
  });

  it.each([
    [".tmpl-menu.export-menu", ["tmpl-menu", "export-menu"]],
    [".notesrail .note-item:hover .note-del", ["note-del"]],
    [".a > .b:not(.c)", ["b"]],
    ["input[type='checkbox']", []],
  ])("the subject of %s carries %j", (selector, classes) => {
    expect(subjectClasses(selector)).toEqual(classes);
  });
});

// State and variant classes that several features put on their own elements.
const MODIFIERS = new Set(["active", "on", "danger", "drillable", "sm", "primary", "ghost", "stop", "qv", "slim", "all", "one"]);
const allClasses = (selector: string) => [...selector.matchAll(/\.([A-Za-z0-9_-]+)/g)].map((m) => m[1]);
const single = (selector: string) => !/[\s>+~]/.test(selector.replace(/\([^)]*\)/g, ""));

// A feature whose root element is a shared shape: the editor lives in the shared notebook wrapper.
const ROOTS: Record<string, string> = { "notebook/editor.css": "notebook" };

describe("feature stylesheets", () => {
  const sharedClasses = new Set(shared.flatMap((f) => rulesOf(f).flatMap(({ s }) => allClasses(s))));
  // A class belongs to the feature that gives it a rule of its own (the class alone), else to the one
  // feature that names it at all; shared classes and modifiers belong to none.
  const owner = new Map<string, string>();
  const named = new Map<string, Set<string>>();
  for (const file of features)
    for (const { s } of rulesOf(file))
      for (const c of allClasses(s)) named.set(c, (named.get(c) ?? new Set()).add(relative(SRC, file)));
  for (const file of features)
    for (const { s, classes } of rulesOf(file))
      if (single(s) && classes.length === 1 && !sharedClasses.has(classes[0])) owner.set(classes[0], relative(SRC, file));
  for (const [c, files] of named)
    if (!owner.has(c) && files.size === 1 && !sharedClasses.has(c) && !MODIFIERS.has(c)) owner.set(c, [...files][0]);

  it.each(features.map((f) => [relative(SRC, f), f]))("%s styles only elements that carry or sit in a class of its own", (name, file) => {
    const foreign = rulesOf(file)
      .filter(({ s }) => {
        const classes = allClasses(s);
        return classes.length > 0 && !classes.some((c) => owner.get(c) === name || ROOTS[name] === c);
      })
      .map(({ s }) => s);
    expect(foreign).toEqual([]);
  });
});

// The class sets that elements are given in the components: each static className text, and each
// text of a className expression, as one set.
function elementClassSets(): string[][] {
  const tsx = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return tsx(path);
      return name.endsWith(".tsx") && !name.endsWith(".test.tsx") ? [path] : [];
    });
  const sets: string[][] = [];
  for (const file of tsx(SRC)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/className=(?:"([^"]*)"|\{([^}\n]*)\})/g)) {
      const literals = m[1] !== undefined ? [m[1]] : [...m[2].matchAll(/["`']([^"`'$]*)/g)].map((l) => l[1]);
      for (const l of literals) sets.push(l.split(/\s+/).filter(Boolean));
    }
  }
  return sets.filter((s) => s.length > 1);
}

describe("elements", () => {
  it("are styled by at most one feature's stylesheet, so no import order decides between two", () => {
    const featureRules = features.map((f) => ({ file: relative(SRC, f), rules: rulesOf(f) }));
    const clashes: string[] = [];
    for (const set of elementClassSets()) {
      const styledBy = featureRules
        .filter(({ rules }) =>
          rules.some(({ s, classes }) => single(s) && classes.some((c) => !MODIFIERS.has(c)) && classes.every((c) => set.includes(c))),
        )
        .map(({ file }) => file);
      if (styledBy.length > 1) clashes.push(`${set.join(" ")}: ${styledBy.join(", ")}`);
    }
    expect([...new Set(clashes)]).toEqual([]);
  });
});
