import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge, type ServiceStub } from "../testing/fakeBridge";
import { renderApp } from "../testing/renderApp";
import { PRIVACY_URL } from "../config";
import { LAST_EMAIL_KEY, LoginScreen, NO_WORKSPACE_TEXT } from "./LoginScreen";

const ORGS = [
  { id: "o-1", name: "Acme", slug: "acme", role: "owner" },
  { id: "o-2", name: "Beta", slug: "beta", role: "member" },
];

function setup(verifyReply: ServiceStub = { reply: { token: "t", orgs: ORGS.slice(0, 1) } }, cancel = false) {
  const fake = installFakeBridge();
  fake.service["/auth/send-code"] = { reply: null };
  fake.service["/auth/verify"] = verifyReply;
  const onDone = vi.fn();
  const onCancel = vi.fn();
  const view = render(<LoginScreen onDone={onDone} onCancel={cancel ? onCancel : undefined} />);
  return { fake, onDone, onCancel, ...view };
}

const boxes = () => screen.getAllByLabelText(/^Digit /) as HTMLInputElement[];
const code = () => boxes().map((b) => b.value).join("");

async function toCodeStep(email = "ann@example.com") {
  await userEvent.type(screen.getByRole("textbox"), email);
  await userEvent.click(screen.getByText("Continue"));
  await waitFor(() => expect(screen.getByText("Check your email")).toBeTruthy());
}

describe("e-mail step", () => {
  it("sends the trimmed address, remembers it and shows it as typed", async () => {
    const { fake } = setup();
    await toCodeStep("  ann@example.com ");
    expect(fake.callsOf("brimnote_send_code")).toEqual([{ email: "ann@example.com" }]);
    expect(localStorage.getItem(LAST_EMAIL_KEY)).toBe("ann@example.com");
    // An e-mail field drops surrounding blanks itself; the line shows the field's text.
    expect(document.querySelector(".login-sub b")!.textContent).toBe("ann@example.com");
  });

  it("keeps Continue disabled for a blank address, and Enter does nothing", async () => {
    const { fake } = setup();
    await userEvent.type(screen.getByRole("textbox"), "   {Enter}");
    expect((screen.getByText("Continue") as HTMLButtonElement).disabled).toBe(true);
    expect(fake.callsOf("brimnote_send_code")).toEqual([]);
  });

  it("sends once however fast Enter and Continue follow each other", async () => {
    const { fake } = setup();
    const release = fake.hold("brimnote_send_code");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "ann@example.com" } });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    fireEvent.click(screen.getByText("Sending…"));
    await act(async () => release());
    expect(fake.callsOf("brimnote_send_code")).toHaveLength(1);
  });

  it("shows a failed send and stays on the e-mail step", async () => {
    const { fake, container } = setup();
    fake.service["/auth/send-code"] = { status: 429, reply: { error: "Too many codes" } };
    await userEvent.type(screen.getByRole("textbox"), "ann@example.com{Enter}");
    await waitFor(() => expect(container.querySelector(".login-error")!.textContent).toBe("Too many codes"));
    expect(screen.getByText("Welcome")).toBeTruthy();
  });

  it("starts with the remembered address and opens the privacy page", async () => {
    localStorage.setItem(LAST_EMAIL_KEY, "last@example.com");
    const { fake } = setup();
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("last@example.com");
    await userEvent.click(screen.getByText("Privacy"));
    expect(fake.opened).toEqual([PRIVACY_URL]);
  });
});

describe("code boxes", () => {
  it.each([
    ["123-456", "123456", true],
    ["12a3", "123", false],
    ["no digits", "", false],
  ])("pasting %j gives %j", async (text, expected, verifies) => {
    const { fake } = setup();
    await toCodeStep();
    fireEvent.paste(boxes()[2], { clipboardData: { getData: () => text } });
    await act(async () => {});
    if (verifies) expect(fake.callsOf("brimnote_verify")).toEqual([{ email: "ann@example.com", code: expected }]);
    else {
      expect(code()).toBe(expected);
      expect(fake.callsOf("brimnote_verify")).toEqual([]);
    }
    if (expected === "123") expect(document.activeElement).toBe(boxes()[3]);
  });

  it("fills gap-free, moves the focus, and handles Backspace", async () => {
    setup();
    await toCodeStep();
    fireEvent.change(boxes()[0], { target: { value: "1" } });
    fireEvent.change(boxes()[1], { target: { value: "2" } });
    fireEvent.change(boxes()[4], { target: { value: "x9" } });
    expect(code()).toBe("129");
    expect(boxes()[2].value).toBe("9");
    expect(document.activeElement).toBe(boxes()[5]);
    fireEvent.change(boxes()[3], { target: { value: "4" } });
    fireEvent.change(boxes()[4], { target: { value: "5" } });
    expect(code()).toBe("12945");
    fireEvent.keyDown(boxes()[5], { key: "Backspace" });
    expect(code()).toBe("1294");
    expect(document.activeElement).toBe(boxes()[4]);
    fireEvent.keyDown(boxes()[1], { key: "Backspace" });
    expect(code()).toBe("194");
    fireEvent.keyDown(boxes()[0], { key: "Backspace" });
    expect(code()).toBe("94");
  });

  // The step fades in for 0.3 s; a typist (or a tool typing the code) does not wait for it. Focus
  // pulled back to the first box mid-code used to send the next digits to the wrong box.
  it("keeps every digit typed while the step is still appearing", async () => {
    const { fake } = setup();
    const release = fake.hold("brimnote_send_code");
    await userEvent.type(screen.getByRole("textbox"), "ann@example.com{Enter}");
    vi.useFakeTimers();
    try {
      await act(async () => release());
      // One key every 30 ms from the moment the step is shown, each into the focused box.
      for (const digit of "482913") {
        fireEvent.change(document.activeElement!, { target: { value: digit } });
        act(() => vi.advanceTimersByTime(30));
      }
    } finally {
      vi.useRealTimers();
    }
    expect(fake.callsOf("brimnote_verify")).toEqual([{ email: "ann@example.com", code: "482913" }]);
  });

  it("shows a wrong code's error, empties the boxes and focuses the first", async () => {
    const { container } = setup({ status: 401, reply: { error: "Invalid code" } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "999999" } });
    await waitFor(() => expect(container.querySelector(".login-error")!.textContent).toBe("Invalid code"));
    expect(code()).toBe("");
    await waitFor(() => expect(document.activeElement).toBe(boxes()[0]));
  });
});

describe("completion", () => {
  it("completes with one workspace without choosing one", async () => {
    const { fake, onDone } = setup();
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(fake.callsOf("set_active_org")).toEqual([]);
    expect(screen.getByText("Verifying…")).toBeTruthy();
  });

  it("names the e-mail field, announces errors and focuses the first workspace", async () => {
    const { fake } = setup({ reply: { token: "t", orgs: ORGS } });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quorvane");
    fake.service["/auth/send-code"] = { status: 429, reply: { error: "Too many codes" } };
    await userEvent.type(screen.getByLabelText("Email address"), "ann@example.com{Enter}");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Too many codes"));
    fake.service["/auth/send-code"] = { reply: null };
    await userEvent.click(screen.getByText("Continue"));
    await waitFor(() => expect(screen.getByText("Check your email")).toBeTruthy());
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(screen.getByText("Choose a workspace")).toBeTruthy());
    expect(document.activeElement).toBe(screen.getByText("Acme").closest("button"));
  });

  it("lets the user choose among several workspaces", async () => {
    const { fake, onDone } = setup({ reply: { token: "t", orgs: ORGS } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(screen.getByText("Choose a workspace")).toBeTruthy());
    expect(screen.getByText("member").className).toBe("login-org-role");
    await userEvent.click(screen.getByText("Beta"));
    expect(fake.callsOf("set_active_org")).toEqual([{ orgId: "o-2" }]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("cuts a workspace's long name and role, each carrying its whole text on hover", async () => {
    const name = "Northwind " + "n".repeat(400);
    const role = "regional " + "r".repeat(100);
    setup({ reply: { token: "t", orgs: [{ id: "o-1", name, slug: "n", role }, ...ORGS] } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(screen.getByText("Choose a workspace")).toBeTruthy());
    const button = document.querySelector<HTMLElement>(".login-org")!;
    const shown = [".login-org-name", ".login-org-role"].map((css) => {
      const part = button.querySelector<HTMLElement>(css)!;
      return [[...part.textContent!].length, part.textContent!.endsWith("…"), (part.title || button.title).length];
    });
    expect(shown).toEqual([
      [300, true, name.length],
      [40, true, role.length],
    ]);
  });

  // The root removes the screen once it has read the new account; until then nothing on it starts
  // another request.
  it.each([
    ["one workspace, at the code step", ORGS.slice(0, 1)],
    ["a workspace chosen, at the workspace step", ORGS],
  ])("stays busy once the sign-in is complete: %s", async (_name, orgs) => {
    const { fake, onDone, container } = setup({ reply: { token: "t", orgs } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    if (orgs.length > 1) {
      await waitFor(() => expect(screen.getByText("Choose a workspace")).toBeTruthy());
      await userEvent.click(screen.getByText("Beta"));
    }
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    // Every request the screen could make has answered by now.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const controls = [...container.querySelectorAll<HTMLButtonElement | HTMLInputElement>(".login-card button, .login-card input")]
      .filter((c) => !c.classList.contains("login-link") && !c.classList.contains("login-terms-link"));
    expect(controls.length).toBeGreaterThan(0);
    expect(controls.filter((c) => !c.disabled).map((c) => c.outerHTML)).toEqual([]);
    if (orgs.length > 1) {
      expect(container.querySelectorAll(".login-org").length).toBe(2);
      fireEvent.click(screen.getByText("Acme"));
    } else {
      expect(screen.getByText("Verifying…").className).toBe("login-hint");
      expect(boxes().length).toBe(6);
      fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "654321" } });
    }
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("brimnote_verify").length).toBe(1);
    expect(fake.callsOf("set_active_org").length).toBe(orgs.length > 1 ? 1 : 0);
    expect(controls.filter((c) => !c.disabled)).toEqual([]);
  });

  it("does not stay disabled when the account has no workspace", async () => {
    const { onDone, container } = setup({ reply: { token: "t", orgs: [] } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(container.querySelector(".login-error")!.textContent).toBe(NO_WORKSPACE_TEXT));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Welcome")).toBeTruthy();
    expect((screen.getByText("Continue") as HTMLButtonElement).disabled).toBe(false);
  });

  it("goes back to a different e-mail, clearing the code and the error", async () => {
    const { container } = setup({ status: 401, reply: { error: "Invalid code" } });
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "999999" } });
    await waitFor(() => expect(container.querySelector(".login-error")).not.toBeNull());
    await userEvent.click(screen.getByText("← use a different email"));
    expect(container.querySelector(".login-error")).toBeNull();
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("ann@example.com");
  });

  it("offers Cancel only while an account is being added", async () => {
    const { onCancel } = setup(undefined, true);
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("in the whole UI", () => {
  it("moves from the sign-in screen to the main layout and reloads the notes", async () => {
    const { fake, container } = await renderApp({
      signedIn: false,
      setup: (f) => {
        f.service["/auth/send-code"] = { reply: null };
        f.service["/auth/verify"] = { reply: { token: "t", email: "ann@example.com", orgs: ORGS.slice(0, 1) } };
      },
    });
    await waitFor(() => expect(screen.getByText("Welcome")).toBeTruthy());
    // The note opened at start-up is saved once its quiet period has passed, with the list.
    await act(async () => new Promise((r) => setTimeout(r, 700)));
    const openBefore = fake.callsOf("list_notes").length;
    const before = (cmd: string) => fake.callsOf(cmd).length;
    const loads = ["qv_entities", "list_templates", "time_projects", "list_spaces"].map(before);
    await toCodeStep();
    fireEvent.paste(boxes()[0], { clipboardData: { getData: () => "123456" } });
    await waitFor(() => expect(container.querySelector(".topbar")).not.toBeNull());
    expect(fake.callsOf("list_notes").length).toBe(openBefore + 1);
    // The workspace's service data is loaded again; the spaces are not.
    await waitFor(() =>
      expect(["qv_entities", "list_templates", "time_projects", "list_spaces"].map(before)).toEqual(
        loads.map((n, i) => (i < 3 ? n + 1 : n)),
      ),
    );
  });
});
