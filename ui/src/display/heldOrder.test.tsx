import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { holdOrder, PointerHoldContext, useHeldOrder, usePointerHold } from "./heldOrder";
import { drawnSpans } from "./rowWindow";

const same = (k: string) => k;

describe("holdOrder", () => {
  it.each([
    ["the same order is the new list itself", "abcd", "abcd", "abcd"],
    ["a row that moved to the top stays where it was shown", "abcd", "cabd", "abcd"],
    ["a row that moved down stays too", "abcd", "bcda", "abcd"],
    ["a row that is gone is left out", "abcd", "dab", "abd"],
    ["a new row at the top comes in before the first shown row after it", "abcd", "xabcd", "xabcd"],
    ["new rows at the end come at the end (the rest of a list that arrives later)", "ab", "abxyz", "abxyz"],
    ["a new row between shown rows keeps its neighbour below", "abcd", "abxcd", "abxcd"],
    ["a new row before a moved one goes before that one's place", "abcd", "xcabd", "abxcd"],
    ["nothing shown: the new list", "", "ba", "ba"],
    ["nothing left: empty", "abc", "", ""],
  ])("%s", (_name, shown, next, expected) => {
    expect(holdOrder([...shown], [...next], same).join("")).toBe(expected);
  });

  it("gives the very list it was given when nothing is held, and fresh rows in held places", () => {
    const next = [{ k: "a", v: 2 }, { k: "b", v: 2 }];
    expect(holdOrder([{ k: "a", v: 1 }, { k: "b", v: 1 }], next, (r) => r.k)).toBe(next);
    const moved = holdOrder([{ k: "a", v: 1 }, { k: "b", v: 1 }], [next[1], next[0]], (r) => r.k);
    expect(moved).toEqual([{ k: "a", v: 2 }, { k: "b", v: 2 }]);
    // `keep` makes each held row from the one shown and its new version.
    const kept = holdOrder([{ k: "a", v: 1 }], [{ k: "a", v: 2 }], (r) => r.k, (old, now) => ({ ...now, v: old.v }));
    expect(kept).toEqual([{ k: "a", v: 1 }]);
  });
});

describe("drawnSpans", () => {
  it.each([
    ["the window alone", 10, 20, [], [[10, 20]]],
    ["a kept row inside the window adds nothing", 10, 20, [15], [[10, 20]]],
    ["a kept row above the window", 10, 20, [0], [[0, 1], [10, 20]]],
    ["a kept row below the window", 10, 20, [40], [[10, 20], [40, 41]]],
    ["a kept row next to the window joins it", 10, 20, [20, 9], [[9, 21]]],
    ["no window: the kept rows", 0, 0, [3], [[3, 4]]],
    ["no row kept (-1)", 0, 5, [-1], [[0, 5]]],
  ])("%s", (_name, start, end, keep, spans) => {
    expect(drawnSpans(start, end, keep)).toEqual(spans);
  });
});

// A list of letters under a hold; `set` replaces the list as a reload does.
function Harness({ initial, onSet }: { initial: string; onSet: (set: (next: string) => void) => void }) {
  const { hold, listProps } = usePointerHold();
  const [letters, setLetters] = useState(() => [...initial]);
  onSet((next) => setLetters([...next]));
  return (
    <PointerHoldContext.Provider value={hold}>
      <div data-testid="list" {...listProps}>
        <Letters letters={letters} />
        <button type="button" onClick={hold.release}>
          keys
        </button>
      </div>
    </PointerHoldContext.Provider>
  );
}

function Letters({ letters }: { letters: string[] }) {
  const shown = useHeldOrder(letters, same);
  return <p>{shown.join("")}</p>;
}

describe("useHeldOrder", () => {
  function setup() {
    let set: (next: string) => void = () => {};
    const view = render(<Harness initial="abcd" onSet={(s) => (set = s)} />);
    const list = view.getByTestId("list");
    const shown = () => list.querySelector("p")!.textContent;
    return { list, shown, reload: (next: string) => act(() => set(next)), view };
  }

  it("shows a new order at once while nobody points at the list", () => {
    const { shown, reload } = setup();
    reload("cabd");
    expect(shown()).toBe("cabd");
  });

  it("keeps the order under the pointer until it leaves", () => {
    const { list, shown, reload } = setup();
    fireEvent.mouseOver(list.querySelector("p")!);
    reload("cabd");
    expect(shown()).toBe("abcd");
    reload("cadb");
    expect(shown()).toBe("abcd");
    // A row deleted meanwhile goes at once.
    reload("cab");
    expect(shown()).toBe("abc");
    fireEvent.mouseLeave(list);
    expect(shown()).toBe("cab");
    // Back over the list: the order now shown is the one held.
    fireEvent.mouseOver(list);
    reload("bca");
    expect(shown()).toBe("cab");
  });

  it("takes the new order on keyboard navigation while the pointer stays, and holds the next one again", () => {
    const { list, shown, reload, view } = setup();
    fireEvent.mouseOver(list);
    reload("dabc");
    expect(shown()).toBe("abcd");
    fireEvent.click(view.getByText("keys"));
    expect(shown()).toBe("dabc");
    reload("cdab");
    expect(shown()).toBe("dabc");
  });
});
