import { describe, expect, it } from "vitest";
import { withoutSelectors } from "./cssRules";

const suggestionHas = (selector: string) => selector.includes(":has(") && selector.includes("bn-suggestion");

describe("dropping selectors from a style sheet", () => {
  it.each([
    ["a rule of one dropped selector goes", ".a{color:red}.bn-suggestion-node:has(.x)>*{color:#0000}.b{x:y}", ".a{color:red}.b{x:y}", 1],
    ["the other selectors of a rule stay", ".a,.bn-suggestion-node:has(.x,.y),.b{c:d}", ".a,.b{c:d}", 1],
    [
      "inside @media and @supports, not in @keyframes or strings",
      '@media print{.bn-suggestion-node:has(.x){a:b}.k{a:b}}@keyframes z{to{x:y}}.q{content:"}.bn-suggestion-node:has(x){"}',
      '@media print{.k{a:b}}@keyframes z{to{x:y}}.q{content:"}.bn-suggestion-node:has(x){"}',
      1,
    ],
    ["comments and statements stay", '@import url("a.css");/* .bn-suggestion-node:has(x){} */.c{d:e}', '@import url("a.css");/* .bn-suggestion-node:has(x){} */.c{d:e}', 0],
    ["a :has() without suggestions stays", ".bn-toggle-frame:has(>.bn-toggle-button){a:b}", ".bn-toggle-frame:has(>.bn-toggle-button){a:b}", 0],
  ])("%s", (_, css, expected, count) => {
    expect(withoutSelectors(css, suggestionHas)).toEqual({ css: expected, dropped: count });
  });
});
