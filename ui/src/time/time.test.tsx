import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { FakeBridge } from "../testing/fakeBridge";
import { flush, renderApp } from "../testing/renderApp";
import { todayDate } from "./time";

const PROJECTS = [
  { id: "p-1", title: "Internal" },
  { id: "p-2", title: "Harbour rollout" },
];

// The timesheet service: projects, one timer and the logged entries.
function timesheet(f: FakeBridge, projects: unknown[] = PROJECTS) {
  const sheet = { logged: [] as Record<string, unknown>[], timer: null as Record<string, unknown> | null };
  f.service["/time/projects"] = { reply: { projects } };
  f.service["/time/timer/current"] = () => ({ reply: { entry: sheet.timer } });
  f.service["/time/log"] = (body) => {
    sheet.logged.push(body);
    return { reply: { entry: { id: "te-1", ...body } } };
  };
  f.service["/time/timer/start"] = (body) => {
    sheet.timer = { id: "te-2", ...body };
    return { reply: { entry: sheet.timer } };
  };
  f.service["/time/timer/stop"] = () => {
    const entry = { ...sheet.timer, durationMinutes: 42 };
    sheet.timer = null;
    return { reply: { entry } };
  };
  return sheet;
}

async function timeApp(projects: unknown[] = PROJECTS, setup?: (f: FakeBridge) => void) {
  let sheet!: ReturnType<typeof timesheet>;
  const app = await renderApp({
    setup: (f) => {
      sheet = timesheet(f, projects);
      setup?.(f);
    },
  });
  await waitFor(() => expect(app.fake.callsOf("timer_current").length).toBeGreaterThan(0));
  await flush();
  return { ...app, sheet };
}

const status = () => document.querySelector(".status-text")!.textContent;
const chip = () => screen.getByTitle("Log time against a project");
const button = (text: string) => screen.getByText(text).closest("button") as HTMLButtonElement;

async function openPanel() {
  await userEvent.click(chip());
  await waitFor(() => expect(document.querySelector(".time-panel")).toBeTruthy());
  // The panel's code arrives on first use; a failed load is tried again as it opens.
  await waitFor(() => {
    const shown = document.querySelector(".time-panel .rail-hint, .time-panel .time-error");
    expect(shown?.textContent).toMatch(/^(?!Loading…$)/);
  });
}

const realZone = process.env.TZ;
afterEach(() => {
  if (realZone === undefined) delete process.env.TZ;
  else process.env.TZ = realZone;
});

describe("the entry date", () => {
  it.each([
    // 08:00 in Brisbane is 22:00 of the day before in UTC.
    ["Australia/Brisbane", "2024-05-31T22:00:00Z", "2024-06-01"],
    // 20:00 on New Year's Eve in New York is already the next year in UTC.
    ["America/New_York", "2025-01-01T01:00:00Z", "2024-12-31"],
    ["UTC", "2024-02-29T23:59:59Z", "2024-02-29"],
  ])("is the local calendar day in %s at %s", (zone, instant, day) => {
    process.env.TZ = zone;
    expect(todayDate(new Date(instant))).toBe(day);
  });

  it("goes with every logged entry and every timer start", async () => {
    // A zone whose calendar day differs from the UTC one at this moment.
    const now = new Date();
    const dayIn = (timeZone: string) => new Intl.DateTimeFormat("en-CA", { timeZone }).format(now);
    const zone = ["Pacific/Kiritimati", "Pacific/Pago_Pago"].find((z) => dayIn(z) !== dayIn("UTC"))!;
    process.env.TZ = zone;
    const { sheet, fake } = await timeApp();
    await openPanel();
    fireEvent.change(screen.getByLabelText("Hours"), { target: { value: "1" } });
    await userEvent.click(button("Log"));
    await waitFor(() => expect(sheet.logged.length).toBe(1));
    await userEvent.click(button("Start timer"));
    await waitFor(() => expect(fake.callsOf("timer_start").length).toBe(1));
    expect(sheet.logged[0].entryDate).toBe(dayIn(zone));
    expect(fake.callsOf("timer_start")[0].entryDate).toBe(dayIn(zone));
  });
});

describe("loading", () => {
  it("selects the first project, keeps a choice that is still listed, and falls back when it is not", async () => {
    const { controller, fake } = await timeApp();
    const state = () => controller.store.get();
    expect(state().selectedProjectId).toBe("p-1");
    act(() => controller.time.selectProject("p-2"));
    await act(async () => controller.time.loadTime());
    expect(state().selectedProjectId).toBe("p-2");
    fake.service["/time/projects"] = { reply: { projects: [{ id: "p-9", title: "Other" }] } };
    await act(async () => controller.time.loadTime());
    expect(state().selectedProjectId).toBe("p-9");
    // A failed or malformed reply keeps what is there; a failed timer read shows none.
    fake.service["/time/projects"] = { reply: { projects: "nope" } };
    fake.service["/time/timer/current"] = { status: 500, reply: { error: "down" } };
    act(() => controller.store.set({ runningEntry: { id: "x" } }));
    await act(async () => controller.time.loadTime());
    expect(state()).toMatchObject({ timeProjects: [{ id: "p-9", title: "Other" }], runningEntry: null });
  });
});

describe("the offer after a capture", () => {
  it.each([
    [89, null],
    [90, 2],
    [150, 3],
    [0, null],
    [Number.NaN, null],
  ])("a capture of %s seconds offers %s minutes", async (seconds, minutes) => {
    const { controller } = await timeApp();
    act(() => controller.time.offerAfterCapture(seconds));
    expect(controller.store.get().timeLogOffer).toEqual(minutes === null ? null : { minutes });
  });

  it("is not made without projects; a later capture long enough to offer replaces the offer, shorter or not, and one too short keeps it", async () => {
    const { controller } = await timeApp([]);
    act(() => controller.time.offerAfterCapture(600));
    expect(controller.store.get().timeLogOffer).toBeNull();
    act(() => controller.store.set({ timeProjects: PROJECTS }));
    act(() => controller.time.offerAfterCapture(600));
    act(() => controller.time.offerAfterCapture(30));
    expect(controller.store.get().timeLogOffer).toEqual({ minutes: 10 });
    act(() => controller.time.offerAfterCapture(180));
    expect(controller.store.get().timeLogOffer).toEqual({ minutes: 3 });
  });

  it("shows the banner; Log time logs the minutes as a meeting, once, and hides it", async () => {
    const { controller, fake, sheet } = await timeApp();
    act(() => controller.time.offerAfterCapture(125));
    const banner = document.querySelector(".timelog-banner")!;
    expect(banner.querySelector(".tlb-text")!.textContent).toBe("You captured 2 min — log it as billable time?");
    expect(banner.querySelector(".tlb-text b")!.textContent).toBe("2 min");
    const select = banner.querySelector(".tlb-select") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ["p-1", "Internal"],
      ["p-2", "Harbour rollout"],
    ]);
    fireEvent.change(select, { target: { value: "p-2" } });
    expect(controller.store.get().selectedProjectId).toBe("p-2");

    const release = fake.hold("time_log");
    await userEvent.click(button("Log time"));
    expect(button("Log time").disabled).toBe(true);
    fireEvent.click(button("Log time"));
    act(() => void controller.time.logOfferedTime());
    release();
    await waitFor(() => expect(document.querySelector(".timelog-banner")).toBeNull());
    expect(status()).toBe("Logged 2 min to your timesheet.");
    expect(fake.callsOf("time_log")).toEqual([
      { projectId: "p-2", entryDate: todayDate(), durationMinutes: 2, description: "Meeting — captured in Brimnote" },
    ]);
    expect(sheet.logged.length).toBe(1);
  });

  it("keeps the banner after a failed log, and Dismiss clears it without logging", async () => {
    const { controller, fake } = await timeApp();
    fake.service["/time/log"] = { status: 502, reply: { error: "timesheet locked" } };
    act(() => controller.time.offerAfterCapture(300));
    await userEvent.click(button("Log time"));
    await waitFor(() => expect(status()).toBe("Couldn't log time: timesheet locked"));
    expect(button("Log time").disabled).toBe(false);
    await userEvent.click(screen.getByText("Dismiss"));
    expect(document.querySelector(".timelog-banner")).toBeNull();
    expect(fake.callsOf("time_log").length).toBe(1);
  });

  it("keeps a newer offer that arrives while the older one is logged", async () => {
    const { controller, fake } = await timeApp();
    act(() => controller.time.offerAfterCapture(120));
    const release = fake.hold("time_log");
    await userEvent.click(button("Log time"));
    act(() => controller.time.offerAfterCapture(600));
    release();
    await waitFor(() => expect(status()).toBe("Logged 2 min to your timesheet."));
    expect(controller.store.get().timeLogOffer).toEqual({ minutes: 10 });
  });
});

describe("the panel", () => {
  it("with no projects shows only its hint, and the chip still opens it", async () => {
    await timeApp([]);
    await openPanel();
    const panel = document.querySelector(".shortcuts-panel.time-panel")!;
    expect(panel.querySelector(".sp-head h3")!.textContent).toBe("Time");
    expect(panel.querySelector(".rail-hint")!.textContent).toBe(
      "No projects yet — add one in Quorvane Timesheets, then log time here.",
    );
    expect(panel.querySelector("select, input")).toBeNull();
  });

  it("says why it has no projects when they could not be loaded, and keeps the hint for an empty list", async () => {
    const { fake, controller } = await timeApp([], (f) => {
      f.service["/time/projects"] = { status: 503, reply: { error: "request failed: Could not connect to server" } };
    });
    await openPanel();
    const panel = () => document.querySelector(".shortcuts-panel.time-panel")!;
    expect(panel().querySelector(".time-error")!.textContent).toBe("❌ time: request failed: Could not connect to server");
    expect(panel().querySelector(".rail-hint")).toBeNull();
    fake.service["/time/projects"] = { reply: { projects: [] } };
    await act(async () => controller.time.loadTime());
    expect(panel().querySelector(".time-error")).toBeNull();
    expect(panel().querySelector(".rail-hint")!.textContent).toBe(
      "No projects yet — add one in Quorvane Timesheets, then log time here.",
    );
    // Projects already shown stay after a failed reload, with no error over them.
    fake.service["/time/projects"] = { reply: { projects: PROJECTS } };
    await act(async () => controller.time.loadTime());
    fake.service["/time/projects"] = { status: 503, reply: { error: "offline" } };
    await act(async () => controller.time.loadTime());
    expect(panel().querySelector(".time-error")).toBeNull();
    expect(screen.getByText("Harbour rollout")).toBeTruthy();
  });

  it("refuses hours that round to 0 minutes, in the panel, until the field changes", async () => {
    const { fake } = await timeApp();
    await openPanel();
    const field = screen.getByLabelText("Hours") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "0.0083" } });
    await userEvent.click(button("Log"));
    await flush();
    expect(fake.callsOf("time_log")).toEqual([]);
    const error = document.querySelector(".time-panel .time-error")!;
    expect(error.textContent).toBe("⚠️ 0.0083h is less than half a minute — enter at least 0.01h.");
    expect(error.getAttribute("role")).toBe("alert");
    expect(field.value).toBe("0.0083");
    fireEvent.change(field, { target: { value: "0.01" } });
    expect(document.querySelector(".time-panel .time-error")).toBeNull();
    await userEvent.click(button("Log"));
    await waitFor(() => expect(fake.callsOf("time_log")).toHaveLength(1));
    expect(fake.callsOf("time_log")[0].durationMinutes).toBe(1);
  });

  it("closes by × or the backdrop only", async () => {
    await timeApp();
    await openPanel();
    fireEvent.keyDown(document.body, { key: "Escape" });
    await userEvent.click(button("Start timer"));
    fireEvent.click(document.querySelector(".time-panel")!);
    expect(document.querySelector(".time-panel")).toBeTruthy();
    await userEvent.click(document.querySelector(".shortcuts-overlay")!);
    expect(document.querySelector(".time-panel")).toBeNull();
    await openPanel();
    await userEvent.click(screen.getByLabelText("Close"));
    expect(document.querySelector(".time-panel")).toBeNull();
  });

  it.each([
    ["1.5", 90, "Logged 1.5h to your timesheet."],
    ["0.25", 15, "Logged 0.25h to your timesheet."],
    ["2", 120, "Logged 2h to your timesheet."],
    ["0.0125", 1, "Logged 0.0125h to your timesheet."],
  ])("logs %s hours as %s minutes", async (text, minutes, message) => {
    const { fake } = await timeApp();
    await openPanel();
    const field = screen.getByLabelText("Hours") as HTMLInputElement;
    expect([field.type, field.step, field.min, field.placeholder]).toEqual(["number", "0.25", "0", "0.0"]);
    expect(button("Log").disabled).toBe(true);
    fireEvent.change(field, { target: { value: text } });
    await userEvent.click(button("Log"));
    await waitFor(() => expect(status()).toBe(message));
    expect(fake.callsOf("time_log")).toEqual([{ projectId: "p-1", entryDate: todayDate(), durationMinutes: minutes, description: "" }]);
    expect(field.value).toBe("");
    expect(button("Log").disabled).toBe(true);
  });

  it("logs nothing for 0, keeps the text after a failure, and sends once while a log runs", async () => {
    const { fake, controller } = await timeApp();
    await openPanel();
    const field = screen.getByLabelText("Hours") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "0" } });
    const before = status();
    await userEvent.click(button("Log"));
    await flush();
    expect(fake.callsOf("time_log")).toEqual([]);
    expect(status()).toBe(before);

    fake.service["/time/log"] = { status: 401, reply: { error: "Session expired. Please sign in again." } };
    fireEvent.change(field, { target: { value: "3" } });
    const release = fake.hold("time_log");
    await userEvent.click(button("Log"));
    expect(button("Log").disabled).toBe(true);
    fireEvent.click(button("Log"));
    act(() => void controller.time.logHours());
    release();
    await waitFor(() => expect(status()).toBe("Couldn't log time: Session expired. Please sign in again."));
    expect(fake.callsOf("time_log").length).toBe(1);
    expect(field.value).toBe("3");
    expect(button("Log").disabled).toBe(false);
  });

  it("starts and stops the live timer once per press, the chip following", async () => {
    const { fake, controller } = await timeApp();
    await openPanel();
    expect(chip().textContent).toBe("Time");
    let release = fake.hold("timer_start");
    await userEvent.click(button("Start timer"));
    expect(button("Start timer").disabled).toBe(true);
    fireEvent.click(button("Start timer"));
    act(() => void controller.time.startTimer());
    release();
    await waitFor(() => expect(chip().textContent).toBe("● Timer running"));
    expect(chip().className).toBe("hotkey-chip time-chip-running");
    expect(fake.callsOf("timer_start")).toEqual([{ projectId: "p-1", entryDate: todayDate(), description: "" }]);
    expect(screen.getByText("● Running — syncs with your Quorvane timesheet.").className).toBe("time-running-note");

    release = fake.hold("timer_stop");
    await userEvent.click(button("Stop & log"));
    expect(button("Stop & log").disabled).toBe(true);
    fireEvent.click(button("Stop & log"));
    act(() => void controller.time.stopTimer());
    release();
    await waitFor(() => expect(status()).toBe("Timer stopped — logged 42 min."));
    expect(fake.callsOf("timer_stop").length).toBe(1);
    expect(chip().textContent).toBe("Time");
    expect(screen.queryByText("● Running — syncs with your Quorvane timesheet.")).toBeNull();
  });

  it.each([
    ["/time/timer/start", { status: 409, reply: { error: "A timer is already running." } }, "Start timer", "Couldn't start timer: A timer is already running."],
    ["/time/timer/stop", { status: 409, reply: { error: "No timer is running." } }, "Stop & log", "Couldn't stop timer: No timer is running."],
  ])("reports a failed %s", async (path, reply, label, message) => {
    const { fake, controller } = await timeApp();
    if (label === "Stop & log") act(() => controller.store.set({ runningEntry: { id: "e" } }));
    fake.service[path] = reply;
    await openPanel();
    await userEvent.click(button(label));
    await waitFor(() => expect(status()).toBe(message));
    expect(button(label).disabled).toBe(false);
    expect(chip().textContent).toBe(label === "Stop & log" ? "● Timer running" : "Time");
  });

  it("stops without a message when the reply has no duration, and a start without entry shows no timer", async () => {
    const { fake } = await timeApp();
    fake.service["/time/timer/start"] = { reply: {} };
    await openPanel();
    await userEvent.click(button("Start timer"));
    await flush();
    expect(chip().textContent).toBe("Time");
    fake.service["/time/timer/start"] = { reply: { entry: { id: "e" } } };
    fake.service["/time/timer/stop"] = { reply: { entry: { id: "e" } } };
    await userEvent.click(button("Start timer"));
    await waitFor(() => expect(chip().textContent).toBe("● Timer running"));
    const before = status();
    await userEvent.click(button("Stop & log"));
    await waitFor(() => expect(chip().textContent).toBe("Time"));
    expect(status()).toBe(before);
  });
});
