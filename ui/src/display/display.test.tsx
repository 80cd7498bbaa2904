import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { flush, renderApp } from "../testing/renderApp";
import { MORE_PROJECTS, PROJECT_PAGE } from "../time/ProjectSelect";
import {
  BLANK_RUN_LIMIT,
  HOVER_LIMIT,
  LABEL_LIMIT,
  LONG_TEXT_LIMIT,
  collapseBlankRuns,
  label,
  labelText,
  longText,
} from "./text";

const codePoints = (text: string) => Array.from(text).length;

describe("labelText", () => {
  it.each([
    ["a short title stays as it is", "Warehouse rollout", "Warehouse rollout"],
    ["runs of white space of any kind become one blank", "a \t\n\r b\u00a0\u00a0c\u2003\u3000d", "a b c d"],
    ["leading and trailing runs stay one blank", "\n\n  title  \n", " title "],
    ["markup is kept as characters", '<img src=x onerror="alert(1)">', '<img src=x onerror="alert(1)">'],
    ["a text that is not a string shows nothing", 42, ""],
    ["exactly the limit is not cut", "x".repeat(LABEL_LIMIT), "x".repeat(LABEL_LIMIT)],
    ["one past the limit ends in an ellipsis", "x".repeat(LABEL_LIMIT + 1), "x".repeat(LABEL_LIMIT - 1) + "…"],
  ])("%s", (_, text, shown) => {
    expect(labelText(text)).toBe(shown);
  });

  it("cuts a title of megabytes to the limit, counting characters, never half an emoji", () => {
    const title = "🙂".repeat(3 * 1024 * 1024);
    const shown = labelText(title);
    expect(codePoints(shown)).toBe(LABEL_LIMIT);
    expect(shown).toBe("🙂".repeat(LABEL_LIMIT - 1) + "…");
    // The cut lands after a high surrogate: it is dropped with its pair, not left alone.
    const odd = "a" + "🙂".repeat(LABEL_LIMIT);
    expect(labelText(odd, 10)).toBe("a" + "🙂".repeat(8) + "…");
  });

  it("skips a run of millions of blanks as one blank and keeps what follows", () => {
    expect(labelText("Summary:" + " ".repeat(3_000_000) + "end.")).toBe("Summary: end.");
    expect(labelText(" ".repeat(3_000_000))).toBe(" ");
  });

  it("counts a collapsed run as one character towards the limit", () => {
    const shown = labelText("ab" + "\n".repeat(1000) + "cd", 4);
    expect(shown).toBe("ab …");
  });
});

describe("label", () => {
  it("has no tooltip when nothing was cut, and the longer text when it was", () => {
    expect(label("Acme team")).toEqual({ text: "Acme team", title: undefined });
    const long = "word ".repeat(200);
    const cut = label(long);
    expect(codePoints(cut.text)).toBe(LABEL_LIMIT);
    expect(cut.title).toBe(long);
  });

  it("bounds the tooltip too", () => {
    const { title } = label("y".repeat(3_000_000));
    expect(codePoints(title!)).toBe(HOVER_LIMIT);
    expect(title!.endsWith("…")).toBe(true);
  });
});

describe("collapseBlankRuns", () => {
  it.each([
    ["a run at the limit stays", "a" + " ".repeat(BLANK_RUN_LIMIT) + "b", "a" + " ".repeat(BLANK_RUN_LIMIT) + "b"],
    ["a longer run is shown at the limit", "a" + " ".repeat(BLANK_RUN_LIMIT + 1) + "b", "a" + " ".repeat(BLANK_RUN_LIMIT) + "b"],
    ["tabs and no-break spaces are blanks too", "a" + "\t\u00a0".repeat(BLANK_RUN_LIMIT) + "b", "a" + "\t\u00a0".repeat(BLANK_RUN_LIMIT / 2) + "b"],
    ["line breaks are kept and end a run", ` ${"\n".repeat(100)} `, ` ${"\n".repeat(100)} `],
    ["indentation and single blanks stay", "## Notes\n\n    code\n- item  two", "## Notes\n\n    code\n- item  two"],
    [
      "every long run of every line is shortened",
      `x${" ".repeat(500)}y\n${" ".repeat(90)}z`,
      `x${" ".repeat(BLANK_RUN_LIMIT)}y\n${" ".repeat(BLANK_RUN_LIMIT)}z`,
    ],
  ])("%s", (_, text, shown) => {
    expect(collapseBlankRuns(text)).toBe(shown);
  });

  it("shows the fuse reply of a hundred thousand blanks as a short line", () => {
    const reply = "Summary:" + " ".repeat(100_000) + "end.";
    expect(collapseBlankRuns(reply)).toBe("Summary:" + " ".repeat(BLANK_RUN_LIMIT) + "end.");
  });
});

describe("longText", () => {
  it("shows a text up to the box's length whole, blank runs shortened", () => {
    const text = "Summary:" + " ".repeat(5000) + "x".repeat(LONG_TEXT_LIMIT - 50);
    expect(longText(text)).toBe("Summary:" + " ".repeat(BLANK_RUN_LIMIT) + "x".repeat(LONG_TEXT_LIMIT - 50));
  });

  it("shows the start of a text of megabytes and says how much more it holds", () => {
    const shown = longText("y".repeat(LONG_TEXT_LIMIT - 1) + "🙂".repeat(1_000_000));
    expect(shown.startsWith("y".repeat(LONG_TEXT_LIMIT - 1) + "…\n\n")).toBe(true);
    // The cut falls inside an emoji, which is left out whole and counted with the rest.
    expect(shown.endsWith("(1,000,000 more characters not shown)")).toBe(true);
  });
});

describe("long lists from the service", () => {
  const many = (n: number, make: (i: number) => object) => Array.from({ length: n }, (_, i) => make(i));

  it("draws a page of 20,000 org templates, with room for the rest, and each drawn row still applies its template", async () => {
    const { fake, controller } = await renderApp({
      setup: (f) => {
        f.service["/templates/list"] = {
          reply: { org: many(20_000, (i) => ({ id: `t-${i}`, name: `Org ${i}`, body: `# Org ${i}\n`, uses: 0 })), community: [] },
        };
        f.service["/templates/use"] = { reply: { template: {} } };
      },
    });
    await waitFor(() => expect(controller.store.get().orgTemplates).toHaveLength(20_000));
    fireEvent.click(screen.getByTitle("New from a template"));
    const menu = document.querySelector(".tmpl-menu") as HTMLElement;
    const rows = menu.querySelectorAll(".tmpl-item-row");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    // The spacers stand for the rows not drawn, so the menu scrolls over all of them.
    const spacers = [...menu.querySelectorAll<HTMLElement>(".windowed-spacer")].map((s) => parseFloat(s.style.height));
    expect(spacers[0]).toBe(0);
    expect(spacers[1]).toBeGreaterThan((20_000 - rows.length - 1) * 20);
    fireEvent.click(within(menu).getByText("Org 3"));
    await waitFor(() => expect(fake.callsOf("use_template")).toEqual([{ id: "t-3" }]));
  });

  it("cuts the names of templates, workspaces and projects and keeps the whole text stored", async () => {
    const huge = "Huge " + "name ".repeat(600_000);
    const { controller } = await renderApp({
      signedIn: false,
      setup: (f) => {
        f.signIn("me@example.com", [
          { id: "org-1", name: huge, slug: "a", role: "owner" },
          { id: "org-2", name: "Second", slug: "b", role: "member" },
        ]);
        f.service["/templates/list"] = { reply: { org: [{ id: "t-1", name: huge, body: "# T\n", uses: 2 }], community: [] } };
        f.service["/time/projects"] = { reply: { projects: [{ id: "p-1", title: huge }] } };
      },
    });
    await waitFor(() => expect(controller.store.get().timeProjects).toHaveLength(1));
    await flush();
    expect(controller.store.get().timeProjects[0].title).toBe(huge);
    expect(controller.store.get().orgTemplates[0].name).toBe(huge);

    fireEvent.click(screen.getByTitle("New from a template"));
    const name = document.querySelector(".tmpl-item-name")!;
    expect(codePoints(name.textContent!)).toBe(LABEL_LIMIT);
    expect(codePoints(name.closest("button")!.title)).toBe(HOVER_LIMIT);

    fireEvent.click(screen.getByTitle("Log time against a project"));
    const option = await waitFor(() => {
      const o = document.querySelector(".time-panel option");
      if (!o) throw new Error("no project list yet");
      return o;
    });
    expect(codePoints(option.textContent!)).toBe(LABEL_LIMIT);
    expect((option as HTMLOptionElement).value).toBe("p-1");

    const chip = document.querySelector(".acct-label")!;
    expect(codePoints(chip.textContent!)).toBe(LABEL_LIMIT);
    fireEvent.click(screen.getByTitle("Switch account or workspace"));
    const names = [...document.querySelectorAll(".acct-org-name")].map((n) => n.textContent!);
    expect(names.map(codePoints)).toEqual([LABEL_LIMIT, 6]);
  });

  it("lists projects a page at a time, the chosen one always among them", async () => {
    const { controller } = await renderApp({
      setup: (f) => {
        f.service["/time/projects"] = {
          reply: { projects: many(PROJECT_PAGE * 2 + 10, (i) => ({ id: `p-${i}`, title: `Project ${i}` })) },
        };
      },
    });
    await waitFor(() => expect(controller.store.get().timeProjects).toHaveLength(PROJECT_PAGE * 2 + 10));
    controller.store.set({ selectedProjectId: `p-${PROJECT_PAGE + 3}` });
    fireEvent.click(screen.getByTitle("Log time against a project"));
    const select = await waitFor(() => {
      const s = document.querySelector<HTMLSelectElement>(".time-panel select");
      if (!s) throw new Error("no project list yet");
      return s;
    });
    const labels = () => [...select.options].map((o) => o.textContent);
    expect(labels()).toHaveLength(PROJECT_PAGE + 2);
    expect(labels().slice(-2)).toEqual([`Project ${PROJECT_PAGE + 3}`, MORE_PROJECTS]);
    expect(select.value).toBe(`p-${PROJECT_PAGE + 3}`);

    // "More projects…" shows the next page and keeps the choice.
    fireEvent.change(select, { target: { value: "" } });
    expect(labels()).toHaveLength(PROJECT_PAGE * 2 + 1);
    expect(labels().at(-1)).toBe(MORE_PROJECTS);
    expect(controller.store.get().selectedProjectId).toBe(`p-${PROJECT_PAGE + 3}`);
    expect(select.value).toBe(`p-${PROJECT_PAGE + 3}`);
    fireEvent.change(select, { target: { value: "" } });
    expect(labels()).toHaveLength(PROJECT_PAGE * 2 + 10);
    fireEvent.change(select, { target: { value: `p-${PROJECT_PAGE * 2 + 9}` } });
    expect(controller.store.get().selectedProjectId).toBe(`p-${PROJECT_PAGE * 2 + 9}`);
  });
});
