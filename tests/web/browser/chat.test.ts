import { describe, expect, inject, it } from "vitest";
import type { Route } from "playwright-core";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";

const { fake, browser } = browserSuite();
const serviceUrl = inject("accountServiceUrl");
const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };

/** Calls chat procedures as another signed-in user, straight against the fake service. */
async function asUser(email: string, profile: Record<string, unknown> = {}) {
  await fake.addUser({ email, password: "secret-1", profile: { ...accepted, ...profile } });
  const headers = { apikey: "test-anon-key", "Content-Type": "application/json" };
  const res = await fetch(`${serviceUrl}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers,
    body: JSON.stringify({ email, password: "secret-1" }),
  });
  const { access_token: token } = await res.json();
  return async (name: string, args: Record<string, unknown> = {}) => {
    const answer = await fetch(`${serviceUrl}/rest/v1/rpc/${name}`, {
      method: "POST",
      headers: { ...headers, Authorization: `Bearer ${token}` },
      body: JSON.stringify(args),
    });
    const body = await answer.json();
    if (!answer.ok) throw new Error(`${name}: ${JSON.stringify(body)}`);
    return body;
  };
}

async function openChat({ admin = false, before }: { admin?: boolean; before?: () => Promise<void> } = {}) {
  await browser.fresh();
  await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { ...accepted, full_name: "Ana", is_admin: admin } });
  await before?.();
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await browser.page.getByRole("button", { name: "Community Chat", exact: true }).click();
  await browser.page.waitForURL("**/chat/");
  return browser.page;
}

/** Ana, already in the chat as "ana". */
async function joinedAna(page: Awaited<ReturnType<typeof openChat>>) {
  await page.getByPlaceholder("Public username").fill("ana");
  await page.getByRole("button", { name: "Join community chat" }).click();
  await page.getByText("Signed in publicly as @ana").waitFor();
}

const roomButton = (name: string) => browser.page.locator("button.chat-room", { hasText: name });
const messageTexts = () => browser.page.locator(".chat-message-body").allTextContents();

describe("community chat page", () => {
  it("joins with a checked public name, creates a room and posts text with links", async () => {
    const bob = await asUser("bob@example.com");
    const page = await openChat({ before: async () => void (await bob("community_chat_join", { p_username: "bob" })) });
    await page.getByRole("heading", { name: "Talk music. Share finds." }).waitFor();
    const field = page.getByPlaceholder("Public username");
    const join = page.getByRole("button", { name: "Join community chat" });
    await field.fill(" ab ");
    expect(await join.isDisabled()).toBe(true);
    await field.fill("");
    await field.pressSequentially("a".repeat(25));
    expect(await field.inputValue()).toBe("a".repeat(24));
    // The service decides whether a name is free.
    await field.fill("BOB");
    await join.click();
    await page.getByRole("alert").getByText("Username already taken").waitFor();
    await field.fill("  ana_b ");
    await join.click();
    await page.getByText("Signed in publicly as @ana_b").waitFor();
    await page.getByText("No rooms yet. Create the first one.").waitFor();

    await page.getByRole("button", { name: "+ New" }).click();
    const create = page.getByRole("button", { name: "Create room" });
    await page.getByPlaceholder("Room name, e.g. CDs").fill(" x ");
    expect(await create.isDisabled()).toBe(true);
    await page.getByPlaceholder("Room name, e.g. CDs").fill("  Techno  ");
    await create.click();
    await page.getByRole("heading", { name: "Techno", level: 2 }).waitFor();
    expect(await roomButton("Techno").textContent()).toBe("Techno1 👤No descriptionby @ana_b · Joined");
    await page.getByText("1 members · owner @ana_b").waitFor();
    await page.getByText("No messages yet.").waitFor();
    // The owner may edit and delete but not leave.
    expect(await page.getByRole("button", { name: "Leave" }).count()).toBe(0);
    await page.getByRole("button", { name: "Edit room" }).waitFor();

    const composer = page.getByPlaceholder("Message or Discogs / Bandcamp link…");
    await composer.fill("<b>look</b> https://x.y/a. and");
    await composer.press("Shift+Enter");
    await composer.pressSequentially("  javascript:alert(1) http://b.c");
    await composer.press("Enter");
    const message = page.getByTestId("chat-message");
    await expect.poll(() => message.count()).toBe(1);
    expect(await composer.inputValue()).toBe("");
    expect(await messageTexts()).toEqual(["<b>look</b> https://x.y/a. and\n  javascript:alert(1) http://b.c"]);
    expect(await page.locator(".chat-message-body b").count()).toBe(0);
    const links = message.locator("a");
    expect(await links.allTextContents()).toEqual(["https://x.y/a.", "http://b.c"]);
    expect(await links.first().getAttribute("rel")).toBe("noopener noreferrer");
    await links.first().click();
    await expect.poll(() => browser.native.callsOf("plugin:opener|open_url").map((c: { args: { url: string } }) => c.args.url)).toEqual(["https://x.y/a."]);
    expect(await message.locator(".chat-message-time").textContent()).toMatch(/^\d\d [A-Z][a-z]{2},? \d\d:\d\d$/);
    expect(await message.getAttribute("class")).toContain("own");

    await message.getByRole("button", { name: "Delete" }).click();
    await page.getByText("No messages yet.").waitFor();
    expect(await fake.rows("community_chat_messages")).toEqual([]);
  });

  it("never shows a slow reading of the room left behind, and starts no reading while one is out", async () => {
    let roomA = "";
    let roomB = "";
    const page = await openChat({
      before: async () => {
        const bob = await asUser("bob@example.com");
        await bob("community_chat_join", { p_username: "bob" });
        roomA = await bob("community_chat_create_room", { p_name: "Alpha", p_description: "" });
        roomB = await bob("community_chat_create_room", { p_name: "Beta", p_description: "" });
        await bob("community_chat_send", { p_room_id: roomA, p_body: "in alpha" });
        await bob("community_chat_send", { p_room_id: roomB, p_body: "in beta" });
      },
    });
    await joinedAna(page);
    for (const name of ["Alpha", "Beta"]) {
      await roomButton(name).click();
      await page.getByRole("button", { name: "Join room" }).click();
      await page.getByRole("button", { name: "Members" }).waitFor();
    }
    await roomButton("Alpha").click();
    await expect.poll(messageTexts).toEqual(["in alpha"]);

    // Hold the next timed reading of Alpha; let everything else through.
    const readings: string[] = [];
    let held: Route | null = null;
    let heldSeen: () => void = () => {};
    const heldNow = new Promise<void>((resolve) => (heldSeen = resolve));
    await page.route("**/rest/v1/rpc/community_chat_messages", async (route) => {
      const room = String(route.request().postDataJSON()?.p_room_id);
      readings.push(room);
      if (room === roomA && held === null) {
        held = route;
        heldSeen();
        return;
      }
      await route.continue();
    });
    await heldNow;
    await roomButton("Beta").click();
    await expect.poll(messageTexts).toEqual(["in beta"]);
    // Two timer periods pass with Alpha's reading still out: no further reading starts.
    await page.waitForTimeout(6_500);
    expect(readings).toEqual([roomA, roomB]);

    await (held as Route | null)?.continue();
    // Once Alpha's answer is in, the timer reads Beta again.
    await expect.poll(() => readings.length).toBe(3);
    expect(readings[2]).toBe(roomB);
    expect(await messageTexts()).toEqual(["in beta"]);
    await page.unroute("**/rest/v1/rpc/community_chat_messages");
  });

  it("offers moderation by role and clears a room deleted elsewhere", async () => {
    let bob: Awaited<ReturnType<typeof asUser>> = async () => undefined;
    let roomA = "";
    const page = await openChat({
      admin: true,
      before: async () => {
        bob = await asUser("bob@example.com");
        await bob("community_chat_join", { p_username: "bob" });
        roomA = await bob("community_chat_create_room", { p_name: "Alpha", p_description: "Bob's room" });
        await bob("community_chat_create_room", { p_name: "Gone", p_description: "" });
      },
    });
    await joinedAna(page);
    page.on("dialog", (dialog) => void dialog.accept());

    // An administrator who is not a member may still delete.
    await roomButton("Alpha").click();
    await page.getByText("1 members · owner @bob").waitFor();
    await page.getByRole("button", { name: "Join room" }).waitFor();
    await page.getByRole("button", { name: "Delete room" }).waitFor();
    await page.getByRole("button", { name: "Join room" }).click();
    await page.getByRole("button", { name: "Leave" }).waitFor();
    expect(await page.getByRole("button", { name: "Edit room" }).count()).toBe(0);

    // Revoke is offered neither for the owner nor for oneself.
    await page.getByRole("button", { name: "Members" }).click();
    await page.getByRole("heading", { name: "Members (2)" }).waitFor();
    const chips = page.getByTestId("chat-member").locator("span");
    expect(await chips.allTextContents()).toEqual(["@bob · owner", "@ana"]);
    expect(await page.getByRole("button", { name: "Revoke" }).count()).toBe(0);

    // Someone else deletes the selected room: the next reading of the rooms drops it and the selection.
    await roomButton("Gone").click();
    await page.getByRole("heading", { name: "Gone", level: 2 }).waitFor();
    const gone = (await fake.rows("community_chat_rooms")).find((r: { name: string }) => r.name === "Gone").id;
    await bob("community_chat_delete_room", { p_room_id: gone });
    await page.getByRole("button", { name: "Join room" }).click();
    await page.getByRole("alert").getByText("Room not found").waitFor();
    await page.getByRole("button", { name: "+ New" }).click();
    await page.getByPlaceholder("Room name, e.g. CDs").fill("Mine");
    await page.getByRole("button", { name: "Create room" }).click();
    await page.getByRole("heading", { name: "Mine", level: 2 }).waitFor();
    expect(await roomButton("Gone").count()).toBe(0);

    // The owner revokes another member after confirming.
    const carl = await asUser("carl@example.com");
    await carl("community_chat_join", { p_username: "carl" });
    const mine = (await fake.rows("community_chat_rooms")).find((r: { name: string }) => r.name === "Mine").id;
    await carl("community_chat_join_room", { p_room_id: mine });
    await page.getByRole("button", { name: "Members" }).click();
    await expect.poll(() => chips.allTextContents()).toEqual(["@ana · owner", "@carl"]);
    expect(await page.getByRole("button", { name: "Revoke" }).count()).toBe(1);
    await page.getByRole("button", { name: "Revoke" }).click();
    await expect.poll(() => chips.allTextContents()).toEqual(["@ana · owner"]);
    await page.getByText("1 members · owner @ana").waitFor();

    // Deleting a room clears the selection.
    await roomButton("Alpha").click();
    await page.getByRole("button", { name: "Delete room" }).click();
    await page.getByText("Select a room or create a new one.").waitFor();
    expect((await fake.rows("community_chat_rooms")).map((r: { id: string }) => r.id)).not.toContain(roomA);
  });

  it("passes the accessibility check on the join screen and in a room with messages, members and the edit form", async () => {
    const page = await openChat({
      before: async () => {
        const bob = await asUser("bob@example.com");
        await bob("community_chat_join", { p_username: "bob" });
        const room = await bob("community_chat_create_room", { p_name: "Alpha", p_description: "Bob's room" });
        await bob("community_chat_send", { p_room_id: room, p_body: "see https://www.discogs.com/release/1" });
      },
    });
    await page.getByRole("heading", { name: "Talk music. Share finds." }).waitFor();
    await expectAccessible(page, "chat join screen");
    await joinedAna(page);
    await expectAccessible(page, "chat, no room selected");
    await roomButton("Alpha").click();
    await page.getByRole("button", { name: "Join room" }).waitFor();
    await expectAccessible(page, "chat, room not joined");
    await page.getByRole("button", { name: "Join room" }).click();
    await expect.poll(messageTexts).toEqual(["see https://www.discogs.com/release/1"]);
    await page.getByPlaceholder("Message or Discogs / Bandcamp link…").fill("mine");
    await page.getByRole("button", { name: "Send" }).click();
    await expect.poll(messageTexts).toEqual(["see https://www.discogs.com/release/1", "mine"]);
    await page.getByRole("button", { name: "Members" }).click();
    await page.getByRole("heading", { name: "Members (2)" }).waitFor();
    await page.getByRole("button", { name: "+ New" }).click();
    await page.getByPlaceholder("Room name, e.g. CDs").waitFor();
    await expectAccessible(page, "chat room with messages, members and the new-room form");
    await page.getByPlaceholder("Room name, e.g. CDs").fill("Mine");
    await page.getByRole("button", { name: "Create room" }).click();
    await page.getByRole("heading", { name: "Mine", level: 2 }).waitFor();
    await page.getByRole("button", { name: "Edit room" }).click();
    await page.getByPlaceholder("Room description").waitFor();
    await expectAccessible(page, "chat, owner's edit form");
  });

  it("shows the service's failure on the join screen when the chat cannot be read", async () => {
    const page = await openChat({
      before: () => fake.fail({ path: "/rest/v1/rpc/community_chat_username", status: 500, body: { message: "chat is down" } }),
    });
    await page.getByRole("alert").getByText("chat is down").waitFor();
    await page.getByRole("button", { name: "Join community chat" }).waitFor();
  });
});
