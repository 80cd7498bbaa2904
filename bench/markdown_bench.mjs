// The inputs of the safe Markdown import's bench: a long assistant answer and the hostile texts the
// import must stay linear on, each timed for the reference build and for the build of this tree.
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

// One section of a realistic answer: headings, lists, a table, code, quotes, links and marks.
function section(n) {
  return `## Topic ${n}: roll-out of the **Q${(n % 4) + 1}** plan

The team agreed that *the pilot* starts on Monday &mdash; see [the brief][b${n}] and the
[tracker](https://tracker.example.com/items/${n}?view=board "Tracker"). Contact ops@example.com
or visit www.example.org/help for access. Only \`*.md\` files are indexed; \`snake_case_names\` stay.

- **Owner:** Dana (_product_) &rarr; sign-off by Friday
- Budget: ~~€40k~~ €45k, approved
  - follow-up with finance
  - [ ] confirm vendor quote
  - [x] share the deck
1. Draft the announcement
2. Review with legal &amp; HR

| Item | Owner | Due |
|------|:-----:|----:|
| Contract | Ana | 12 May |
| Budget \\| plan | Ben | 14 May |

> Note: the figures above are estimates; ***final numbers*** follow.

\`\`\`ts
const total = items.reduce((a, b) => a + b.cost, 0);
\`\`\`

[b${n}]: https://docs.example.com/briefs/${n} "Brief ${n}"

`;
}
let answer = "";
for (let n = 0; answer.length < 200_000; n++) answer += section(n);

const INPUTS = [
  ["200 KB answer", answer],
  ["unclosed emphasis (1.2 MB)", "*a ".repeat(400_000)],
  ["unclosed brackets (1 MB)", "[a".repeat(500_000) + "]("],
  ["backtick runs (1.4 MB)", "`a ``b ".repeat(200_000)],
  ["deep quotes (100 KB)", "> ".repeat(50_000)],
  ["deep lists (2,000 levels)", Array.from({ length: 2_000 }, (_, i) => " ".repeat(i * 2) + "- x").join("\n")],
  ["deep emphasis (400 KB)", "*_".repeat(100_000) + "x" + "_*".repeat(100_000)],
  ["a huge line (4 MB)", "x".repeat(4_000_000)],
];

// One build on one input, in a process of its own so that neither build's heap or compiled code
// affects the other: the best wall time of several runs after a warm-up.
async function measureOne(path, index) {
  const { markdownToBlocks } = await import(path);
  const text = INPUTS[index][1];
  markdownToBlocks(text);
  let best = Infinity;
  const start = performance.now();
  for (let r = 0; r < 7 || (r < 100 && performance.now() - start < 1500); r++) {
    globalThis.gc?.();
    const t = performance.now();
    markdownToBlocks(text);
    best = Math.min(best, performance.now() - t);
  }
  return best;
}

if (process.argv[2] === "--one") {
  console.log(await measureOne(process.argv[3], Number(process.argv[4])));
} else {
  const [refPath, newPath] = process.argv.slice(2);
  const one = (path, index) =>
    Number(execFileSync(process.execPath, ["--expose-gc", fileURLToPath(import.meta.url), "--one", path, String(index)], { encoding: "utf8" }));
  console.log("markdown import              reference ms      new ms   ratio");
  let worst = 0;
  for (let index = 0; index < INPUTS.length; index++) {
    // The builds take turns, three processes each, so that load from other processes hits both.
    let a = Infinity;
    let b = Infinity;
    for (let round = 0; round < 3; round++) {
      a = Math.min(a, one(refPath, index));
      b = Math.min(b, one(newPath, index));
    }
    worst = Math.max(worst, b / a);
    console.log(`${INPUTS[index][0].padEnd(28)}${a.toFixed(1).padStart(12)}${b.toFixed(1).padStart(12)}${(b / a).toFixed(2).padStart(8)}`);
  }
  console.log(`worst ratio ${worst.toFixed(2)} (target: at most 1.50)`);
}
