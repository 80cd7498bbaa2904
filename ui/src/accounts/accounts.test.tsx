import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { AppController } from "../root/controller";
import { ControllerContext } from "../root/useRoot";
import type { FakeBridge } from "../testing/fakeBridge";
import { flush, renderApp } from "../testing/renderApp";
import { AccountSwitcher } from "./AccountSwitcher";
import { initialsFromEmail } from "./accounts";
import { NO_WORKSPACE_TEXT } from "../login/LoginScreen";

const ORG = (id: string, name: string, role = "member") => ({ id, name, slug: id, role });

// Ann (two workspaces, the second active) and Bob (one workspace); Cy has none.
function threeAccounts(f: FakeBridge) {
  f.signIn("ann@example.com", [ORG("a-1", "Acme", "owner"), ORG("a-2", "Acme sales", "")]);
  f.signIn("bob@example.com", [ORG("b-1", "Globex", "billing admin")]);
  f.signIn("cy@example.com", []);
  f.activeEmail = "ann@example.com";
  f.accounts[0].org_id = "a-2";
  f.service["/time/projects"] = (body) => ({ reply: { projects: [{ id: `p-${body.orgId}`, title: "Work" }] } });
  f.service["/time/timer/current"] = { reply: { entry: null } };
  f.service["/crm/entities"] = { reply: { companies: [], people: [], deals: [], projects: [] } };
  f.service["/templates/list"] = { reply: { org: [], community: [] } };
}

const chip = () => document.querySelector(".acct-chip") as HTMLButtonElement;
const menu = () => document.querySelector(".acct-menu");
const label = () => document.querySelector(".acct-chip .acct-label")!.textContent;
const statusText = () => document.querySelector(".status-text")!.textContent;
const orgButton = (name: string) =>
  [...document.querySelectorAll(".acct-menu .acct-org")].find((b) => b.querySelector(".acct-org-name")!.textContent === name) as HTMLButtonElement;
// The calls of the account and service commands; the notebook's autosave runs beside them.
const NOTEBOOK = new Set(["save_note", "list_notes", "load_note"]);
const since = (fake: FakeBridge, index: number) => fake.calls.slice(index).filter((c) => !NOTEBOOK.has(c.cmd));
const commands = (fake: FakeBridge, ...names: string[]) =>
  fake.calls.filter((c) => names.includes(c.cmd)).map((c) => [c.cmd, c.args]);

async function openMenu() {
  await userEvent.click(chip());
  expect(menu()).toBeTruthy();
}

describe("initialsFromEmail", () => {
  it.each([
    ["jane.doe@example.com", "JD"],
    ["j_doe+news@example.com", "JD"],
    ["jane@example.com", "J"],
    ["", "?"],
    ["  ", "?"],
    ["..@example.com", "."],
    ["@example.com", "@C"],
    ["no-at-sign", "NA"],
    ["ãna.o@x", "ÃO"],
    ["😀smile.b@x", "😀B"],
    ["𝒜lice.𝒷ob@x", "𝒜𝒷"],
    ["👩‍👩‍👧.kim@x", "👩‍👩‍👧K"],
  ])("%j gives %j", (email, initials) => {
    const result = initialsFromEmail(email);
    expect(result).toBe(initials);
    // Never half a surrogate pair.
    expect(result).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe("the chip", () => {
  it("reads Account and ? with no workspace name and no e-mail", () => {
    const controller = new AppController();
    controller.store.set({ authSummary: { ...controller.store.get().authSummary, signedIn: true } });
    render(
      <ControllerContext.Provider value={controller}>
        <AccountSwitcher />
      </ControllerContext.Provider>,
    );
    expect(chip().title).toBe("Switch account or workspace");
    expect(chip().className).toBe("hotkey-chip acct-chip");
    expect([...chip().children].map((c) => [c.className, c.textContent])).toEqual([
      ["acct-avatar", "?"],
      ["acct-label", "Account"],
      ["acct-caret", "▾"],
    ]);
  });

  it("shows the workspace name, else the e-mail", async () => {
    await renderApp({ signedIn: false, setup: threeAccounts });
    await waitFor(() => expect(label()).toBe("Acme sales"));
    expect(document.querySelector(".acct-chip .acct-avatar")!.textContent).toBe("A");
  });
});

describe("the menu", () => {
  it("lists every account with its workspaces, roles and the active mark", async () => {
    await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    const groups = [...document.querySelectorAll(".acct-group")].map((g) => ({
      head: [...g.querySelector(".acct-group-head")!.children].map((c) => c.textContent),
      email: (g.querySelector(".acct-email") as HTMLElement).title,
      orgs: [...g.querySelectorAll(".acct-org")].map((o) => [
        o.className,
        `${o.getAttribute("role")} ${o.getAttribute("aria-checked") ?? o.getAttribute("aria-disabled")}`,
        [...o.children].map((c) => `${c.className}:${c.textContent}`),
      ]),
    }));
    expect(groups).toEqual([
      {
        head: ["A", "ann@example.com", "Sign out"],
        email: "ann@example.com",
        orgs: [
          ["menu-item acct-org", "menuitemradio false", ["acct-check:", "acct-org-name:Acme", "visually-hidden:, ", "acct-org-role:owner"]],
          ["menu-item acct-org active", "menuitemradio true", ["acct-check:✓", "acct-org-name:Acme sales"]],
        ],
      },
      {
        head: ["B", "bob@example.com", "Sign out"],
        email: "bob@example.com",
        orgs: [["menu-item acct-org", "menuitemradio false", ["acct-check:", "acct-org-name:Globex", "visually-hidden:, ", "acct-org-role:billing admin"]]],
      },
      { head: ["C", "cy@example.com", "Sign out"], email: "cy@example.com", orgs: [["menu-item acct-org empty", "menuitem true", []]] },
    ]);
    // Each account is a group named by its address, and its sign-out names it too.
    expect(screen.getAllByRole("group").map((g) => g.getAttribute("aria-label"))).toEqual([
      "ann@example.com",
      "bob@example.com",
      "cy@example.com",
    ]);
    expect(screen.getByRole("menuitem", { name: "Sign out bob@example.com" })).toBeTruthy();
    expect(screen.getByText("No workspaces yet").tagName).toBe("DIV");
    expect(menu()!.getAttribute("role")).toBe("menu");
    expect(menu()!.lastElementChild!.textContent).toBe("+ Add account");
    expect((screen.getAllByText("Sign out")[0] as HTMLElement).title).toBe("Sign out this account");
  });

  it("closes by the chip, a press outside and Escape, and stays open on a press inside", async () => {
    await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    await userEvent.click(chip());
    expect(menu()).toBeNull();

    await openMenu();
    fireEvent.mouseDown(menu()!);
    fireEvent.mouseDown(screen.getByText("No workspaces yet"));
    expect(menu()).toBeTruthy();
    fireEvent.mouseDown(document.querySelector(".status-text")!);
    expect(menu()).toBeNull();

    await openMenu();
    (menu()!.querySelector("button") as HTMLButtonElement).focus();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(menu()).toBeNull();
    // The focus goes back to the chip that opened the menu.
    expect(document.activeElement).toBe(chip());
    // Listeners of a closed menu are gone: Escape and presses do nothing further.
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.mouseDown(document.body);
    expect(menu()).toBeNull();
  });
});

describe("choosing a workspace", () => {
  it("does nothing but close the menu for the active workspace", async () => {
    const { fake } = await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    const before = fake.calls.length;
    await userEvent.click(orgButton("Acme sales"));
    await flush();
    expect(menu()).toBeNull();
    expect(since(fake, before)).toEqual([]);
  });

  it("calls only set_active_org for the active account, then reloads the account and the service data, not the notes", async () => {
    const { fake, controller } = await renderApp({ signedIn: false, setup: threeAccounts });
    await waitFor(() => expect(controller.store.get().selectedProjectId).toBe("p-a-2"));
    await openMenu();
    const before = fake.calls.length;
    await userEvent.click(orgButton("Acme"));
    await waitFor(() => expect(label()).toBe("Acme"));
    await waitFor(() => expect(controller.store.get().selectedProjectId).toBe("p-a-1"));
    expect(menu()).toBeNull();
    const later = since(fake, before).map((c) => c.cmd);
    expect(later).toEqual(["set_active_org", "get_auth", "qv_entities", "list_templates", "time_projects", "timer_current"]);
    expect(fake.callsOf("set_active_org").at(-1)).toEqual({ orgId: "a-1" });
    expect(fake.requests.filter((r) => r.path === "/time/projects").at(-1)!.body.orgId).toBe("a-1");
  });

  it("switches the account first when the workspace is another account's", async () => {
    const { fake } = await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    await userEvent.click(orgButton("Globex"));
    await waitFor(() => expect(label()).toBe("Globex"));
    expect(commands(fake, "switch_account", "set_active_org")).toEqual([
      ["switch_account", { email: "bob@example.com" }],
      ["set_active_org", { orgId: "b-1" }],
    ]);
    expect(document.querySelector(".acct-chip .acct-avatar")!.textContent).toBe("B");
  });

  it("shows the native state, and the failure, when the account switched but the workspace choice was not stored", async () => {
    const { fake, controller } = await renderApp({
      signedIn: false,
      setup: (f) => {
        threeAccounts(f);
        f.overrides.set_active_org = () => {
          throw "Could not save the accounts: No space left on device";
        };
      },
    });
    await openMenu();
    const loads = fake.callsOf("time_projects").length;
    await userEvent.click(orgButton("Globex"));
    // Bob is now the active account natively: the chip, the menu and the data follow.
    await waitFor(() => expect(label()).toBe("Globex"));
    expect(controller.store.get().authSummary.email).toBe("bob@example.com");
    await waitFor(() => expect(fake.callsOf("time_projects").length).toBe(loads + 1));
    expect(menu()).toBeNull();
    expect(statusText()).toBe("❌ Could not save the accounts: No space left on device");
  });

  it("keeps everything when the switch itself fails, and says why", async () => {
    const { fake } = await renderApp({
      signedIn: false,
      setup: (f) => {
        threeAccounts(f);
        f.accountWriteError = "Could not save the accounts: Read-only file system";
      },
    });
    await openMenu();
    const before = fake.calls.length;
    await userEvent.click(orgButton("Globex"));
    await waitFor(() => expect(menu()).toBeNull());
    expect(since(fake, before).map((c) => c.cmd)).toEqual(["switch_account"]);
    expect(label()).toBe("Acme sales");
    expect(statusText()).toBe("❌ Could not save the accounts: Read-only file system");
  });

  it("disables the menu while a change runs and ignores choices meanwhile", async () => {
    const { fake } = await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    const release = fake.hold("set_active_org");
    await userEvent.click(orgButton("Acme"));
    const buttons = [...menu()!.querySelectorAll("button")] as HTMLButtonElement[];
    expect(buttons.length).toBe(7);
    expect(buttons.every((b) => b.disabled)).toBe(true);
    fireEvent.click(orgButton("Globex"));
    fireEvent.click(screen.getAllByText("Sign out")[1]);
    // A press on a disabled button inside keeps the menu open.
    fireEvent.mouseDown(orgButton("Globex"));
    expect(menu()).toBeTruthy();
    release();
    await waitFor(() => expect(label()).toBe("Acme"));
    expect(commands(fake, "switch_account", "set_active_org", "remove_account")).toEqual([["set_active_org", { orgId: "a-1" }]]);
  });
});

describe("signing out", () => {
  it("keeps the active account when another one signs out, and the menu open", async () => {
    const { fake } = await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    await userEvent.click(screen.getAllByText("Sign out")[1]);
    await waitFor(() => expect(document.querySelectorAll(".acct-group").length).toBe(2));
    expect(fake.callsOf("remove_account")).toEqual([{ email: "bob@example.com" }]);
    expect(menu()).toBeTruthy();
    expect(label()).toBe("Acme sales");
  });

  it("makes the first remaining account active, and ends on the sign-in screen without Cancel after the last", async () => {
    const { fake } = await renderApp({
      signedIn: false,
      setup: (f) => {
        threeAccounts(f);
        f.accounts.splice(2, 1);
      },
    });
    await openMenu();
    await userEvent.click(screen.getAllByText("Sign out")[0]);
    await waitFor(() => expect(label()).toBe("Globex"));
    expect(menu()).toBeTruthy();
    await userEvent.click(screen.getByText("Sign out"));
    await waitFor(() => expect(document.querySelector(".login-screen")).toBeTruthy());
    expect(screen.queryByText("Cancel — back to Brimnote")).toBeNull();
    expect(document.querySelector(".acct-chip")).toBeNull();
    expect(fake.accounts).toEqual([]);
  });

  it("keeps the account on screen and says why when the sign-out could not be stored", async () => {
    const { fake } = await renderApp({
      signedIn: false,
      setup: (f) => {
        threeAccounts(f);
        f.accountWriteError = "Could not save the accounts: No space left on device";
      },
    });
    await openMenu();
    const before = fake.calls.length;
    await userEvent.click(screen.getAllByText("Sign out")[1]);
    await waitFor(() => expect(statusText()).toBe("❌ Could not save the accounts: No space left on device"));
    // Nothing was removed and nothing is read again: Bob stays listed, the menu open and usable.
    expect(since(fake, before).map((c) => c.cmd)).toEqual(["remove_account"]);
    expect([...document.querySelectorAll(".acct-email")].map((e) => e.textContent)).toEqual([
      "ann@example.com",
      "bob@example.com",
      "cy@example.com",
    ]);
    expect(menu()).toBeTruthy();
    await waitFor(() => expect((screen.getAllByText("Sign out")[1] as HTMLButtonElement).disabled).toBe(false));

    // Once the disk takes writes again, the same click signs Bob out.
    fake.accountWriteError = null;
    await userEvent.click(screen.getAllByText("Sign out")[1]);
    await waitFor(() => expect(document.querySelectorAll(".acct-group").length).toBe(2));
    expect(fake.accounts.map((a) => a.email)).toEqual(["ann@example.com", "cy@example.com"]);
  });

  it("lands on the sign-in screen when the next account has no workspace chosen", async () => {
    await renderApp({
      signedIn: false,
      setup: (f) => {
        f.signIn("ann@example.com", [ORG("a-1", "Acme")]);
        f.signIn("cy@example.com", []);
        f.activeEmail = "ann@example.com";
      },
    });
    await openMenu();
    await userEvent.click(screen.getAllByText("Sign out")[0]);
    await waitFor(() => expect(document.querySelector(".login-screen")).toBeTruthy());
  });
});

describe("adding an account", () => {
  it("shows the sign-in screen with Cancel, which returns to the main layout", async () => {
    const { fake, controller } = await renderApp({ signedIn: false, setup: threeAccounts });
    await openMenu();
    const editor = document.querySelector(".notebook [contenteditable]");
    expect(editor).not.toBeNull();
    await userEvent.click(screen.getByText("+ Add account"));
    await waitFor(() => expect(document.querySelector(".login-screen")).toBeTruthy());
    // The main layout stays under the sign-in, out of sight and out of reach, with its editor as
    // it was: coming back does not draw the note anew.
    const covered = document.querySelector("main.app.covered")!;
    expect(covered.hasAttribute("inert")).toBe(true);
    expect(covered.getAttribute("aria-hidden")).toBe("true");
    const before = fake.calls.length;
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    await waitFor(() => expect(document.querySelector(".login-screen")).toBeNull());
    expect(document.querySelector("main.app.covered")).toBeNull();
    expect(document.querySelector(".notebook [contenteditable]")).toBe(editor);
    expect(menu()).toBeNull();
    expect(controller.store.get().addingAccount).toBe(false);
    // Nothing was verified: the account state is only read, and nothing changes.
    expect(since(fake, before).map((c) => c.cmd)).toEqual(["get_auth"]);
    act(() => undefined);
  });

  // Ann (Acme sales active) adds Dee, verifies her code, and cancels: Ann and Acme sales are
  // active again before the sign-in screen goes, and Dee stays stored.
  async function addDee(deeOrgs: ReturnType<typeof ORG>[], verifyGate?: Promise<void>) {
    const app = await renderApp({
      signedIn: false,
      setup: (f) => {
        threeAccounts(f);
        f.service["/auth/send-code"] = { reply: null };
        f.service["/auth/verify"] = async () => {
          await verifyGate;
          return { reply: { token: "t-dee", email: "dee@example.com", orgs: deeOrgs } };
        };
      },
    });
    await openMenu();
    await userEvent.click(screen.getByText("+ Add account"));
    const input = (await screen.findByLabelText("Email address")) as HTMLInputElement;
    await userEvent.clear(input);
    await userEvent.type(input, "dee@example.com{Enter}");
    await screen.findByText("Check your email");
    fireEvent.paste(document.querySelector(".otp-row")!, { clipboardData: { getData: () => "123456" } });
    return app;
  }

  const active = (fake: FakeBridge) => [fake.activeEmail, fake.accounts.find((a) => a.email === fake.activeEmail)?.org_id];

  it.each([
    ["at the workspace step", [ORG("d-1", "Dunder"), ORG("d-2", "Dunder west")], "Choose a workspace"],
    ["with no workspace, keeping the explanation and Cancel", [], NO_WORKSPACE_TEXT],
  ])("switches back to the account before on Cancel %s", async (_name, deeOrgs, shown) => {
    const { fake, controller } = await addDee(deeOrgs);
    await screen.findByText(shown);
    expect(active(fake)).toEqual(["dee@example.com", ""]);
    expect(screen.getByText("Cancel — back to Brimnote")).toBeTruthy();
    const before = fake.calls.length;
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    await waitFor(() => expect(document.querySelector(".acct-chip")).toBeTruthy());
    expect(active(fake)).toEqual(["ann@example.com", "a-2"]);
    expect(fake.accounts.map((a) => a.email)).toContain("dee@example.com");
    expect(commands(fake, "switch_account", "set_active_org")).toEqual([
      ["switch_account", { email: "ann@example.com" }],
      ["set_active_org", { orgId: "a-2" }],
    ]);
    // The account state and Ann's workspace data are read again, as Ann's.
    await waitFor(() => expect(controller.store.get().timeProjects).toEqual([{ id: "p-a-2", title: "Work" }]));
    expect(label()).toBe("Acme sales");
    const calls = since(fake, before).map((c) => c.cmd);
    expect(calls.indexOf("switch_account")).toBeLessThan(calls.lastIndexOf("get_auth"));
    expect(fake.requests.filter((r) => r.path === "/time/projects").at(-1)!.body.orgId).toBe("a-2");
  });

  it("waits for a verification in flight, and lets it complete nothing", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const { fake, controller } = await addDee([ORG("d-1", "Dunder")], gate);
    await waitFor(() => expect(fake.callsOf("brimnote_verify")).toHaveLength(1));
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    expect((screen.getByText("Cancel — back to Brimnote") as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector(".login-screen")).toBeTruthy();
    await act(async () => release());
    await waitFor(() => expect(document.querySelector(".acct-chip")).toBeTruthy());
    // Dee was stored (and made active) by the verification; Ann is active again.
    expect(fake.accounts.find((a) => a.email === "dee@example.com")?.org_id).toBe("d-1");
    expect(active(fake)).toEqual(["ann@example.com", "a-2"]);
    expect(controller.store.get().authSummary.email).toBe("ann@example.com");
    expect(label()).toBe("Acme sales");
  });

  it("shows a failed switch back and stays, and a second Cancel tries again", async () => {
    const { fake } = await addDee([ORG("d-1", "Dunder"), ORG("d-2", "Dunder west")]);
    await screen.findByText("Choose a workspace");
    fake.overrides.switch_account = () => {
      throw "keyring locked";
    };
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    await waitFor(() => expect(document.querySelector(".login-error")!.textContent).toBe("keyring locked"));
    expect(document.querySelector(".login-screen")).toBeTruthy();
    expect(active(fake)).toEqual(["dee@example.com", ""]);
    delete fake.overrides.switch_account;
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    await waitFor(() => expect(document.querySelector(".acct-chip")).toBeTruthy());
    expect(active(fake)).toEqual(["ann@example.com", "a-2"]);
  });
});

describe("the desktop keyring", () => {
  // Ann (active) and Bob signed in; their token key is in the keyring, which holds it locked.
  function lockedAtStart(state: "waiting" | "locked", refusal: string | null = null) {
    return (f: FakeBridge) => {
      threeAccounts(f);
      f.accounts.splice(2, 1);
      f.accounts[0].org_id = "a-1";
      f.lockKeyring(state);
      f.unlockRefusal = refusal;
    };
  }
  const notice = () => document.querySelector(".keyring-notice");
  const unlockButton = () => screen.getByText("Unlock keyring") as HTMLButtonElement;

  it("says the keyring is locked, lists the kept sign-ins, and opens them once it is unlocked", async () => {
    const { fake } = await renderApp({ signedIn: false, setup: lockedAtStart("locked") });
    await waitFor(() => expect(notice()).toBeTruthy());
    expect(document.querySelector(".login-screen")).toBeTruthy();
    expect(notice()!.getAttribute("role")).toBe("status");
    expect(notice()!.querySelector(".keyring-notice-text")!.textContent).toBe(
      "🔒 The desktop keyring is locked. Your saved sign-ins are kept and open again once it is unlocked.",
    );
    expect(notice()!.querySelector(".keyring-notice-accounts")!.textContent).toBe("ann@example.com, bob@example.com");
    // Nothing asks the keyring while it is plainly locked: only the button does.
    expect(fake.callsOf("unlock_keyring")).toEqual([]);

    const release = fake.hold("unlock_keyring");
    await userEvent.click(unlockButton());
    expect((screen.getByText("Unlocking…") as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(document.querySelector(".acct-chip")).toBeTruthy());
    expect(label()).toBe("Acme");
    expect(fake.callsOf("unlock_keyring")).toHaveLength(1);
  });

  it("stays on its word when the unlock prompt is dismissed, with every stored token as it was", async () => {
    const { fake, controller } = await renderApp({
      signedIn: false,
      setup: lockedAtStart("locked", "The desktop keyring stayed locked."),
    });
    await waitFor(() => expect(notice()).toBeTruthy());
    await userEvent.click(unlockButton());
    await waitFor(() => expect(unlockButton().disabled).toBe(false));
    expect(notice()).toBeTruthy();
    expect(controller.store.get().authSummary.keyring).toBe("locked");
    expect(fake.accounts.map((a) => [a.email, a.token])).toEqual([
      ["ann@example.com", ""],
      ["bob@example.com", ""],
    ]);
    expect([...fake.lockedTokens.keys()]).toEqual(["ann@example.com", "bob@example.com"]);
  });

  it("waits for the keyring's answer on its own while its prompt is open, then reads the accounts again", async () => {
    const { fake } = await renderApp({
      signedIn: false,
      setup: (f) => {
        lockedAtStart("waiting")(f);
        f.hold("unlock_keyring");
      },
    });
    await waitFor(() => expect(notice()).toBeTruthy());
    expect(notice()!.textContent).toContain("Waiting for the desktop keyring — unlock it in its window");
    expect(notice()!.querySelector("button")).toBeNull();
    await waitFor(() => expect(fake.callsOf("unlock_keyring")).toHaveLength(1));
    expect(document.querySelector(".login-screen")).toBeTruthy();
  });

  it("marks the kept accounts in the menu of a signed-in account and unlocks them from there", async () => {
    const { fake, controller } = await renderApp({
      signedIn: false,
      setup: (f) => {
        lockedAtStart("locked")(f);
        // Cy signed in while the keyring stayed locked, and is active.
        f.signIn("cy@example.com", [ORG("c-1", "Initech")]);
      },
    });
    await waitFor(() => expect(label()).toBe("Initech"));
    expect(statusText()).toBe(
      "🔒 The desktop keyring is locked. The sign-ins of ann@example.com, bob@example.com are kept and open again once it is unlocked (account menu → Unlock keyring).",
    );
    await openMenu();
    const locks = () =>
      [...document.querySelectorAll(".acct-group")].map((g) => [
        g.querySelector(".acct-email")!.textContent,
        !!g.querySelector(".acct-locked"),
      ]);
    expect(locks()).toEqual([
      ["ann@example.com", true],
      ["bob@example.com", true],
      ["cy@example.com", false],
    ]);
    // Dismissed first: the status line says so, and the menu still offers the unlock.
    fake.unlockRefusal = "The desktop keyring stayed locked.";
    await userEvent.click(screen.getByText("🔒 Unlock keyring"));
    await waitFor(() => expect(statusText()).toBe("❌ The desktop keyring stayed locked."));
    await waitFor(() => expect((screen.getByText("🔒 Unlock keyring") as HTMLButtonElement).disabled).toBe(false));
    expect(locks().filter(([, locked]) => locked)).toHaveLength(2);
    fake.unlockRefusal = null;
    await userEvent.click(screen.getByText("🔒 Unlock keyring"));
    await waitFor(() => expect(controller.store.get().authSummary.keyring).toBe(""));
    expect(locks().every(([, locked]) => !locked)).toBe(true);
    expect(screen.queryByText("🔒 Unlock keyring")).toBeNull();
    expect(fake.accounts.map((a) => a.token !== "")).toEqual([true, true, true]);
  });
});
