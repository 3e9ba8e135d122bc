// The settings page's profile access: the row it reads and the upserts of its
// forms, against the fake account service (the avatar upload is driven in the
// browser tests).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { readSettingsProfile, upsertProfile } from "@/lib/account/profile";
import { startAccountService } from "../../fakes/account_service.mjs";
import { signedInClient } from "./signed_in_client";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const profileOf = (id: string) => fake.tables.profiles.find((r: { id: string }) => r.id === id);

describe("settings profile", () => {
  it("reads the row, and null without a row or when the service fails", async () => {
    const { client, userId } = await signedInClient(fake);
    expect(await readSettingsProfile(client, userId)).toBeNull();
    fake.insertRows("profiles", [{ id: userId, email: "ana@example.com", full_name: "Ana", preferred_language: "es" }]);
    expect(await readSettingsProfile(client, userId)).toMatchObject({ full_name: "Ana", email: "ana@example.com", preferred_language: "es" });
    fake.fail({ path: "/rest/v1/profiles", status: 500 });
    expect(await readSettingsProfile(client, userId)).toBeNull();
  });

  it("creates a missing row, leaves the columns it is not given, and throws the service's failure", async () => {
    const { client, userId } = await signedInClient(fake);
    await upsertProfile(client, userId, { email: "ana@example.com", full_name: "Ana", avatar_url: "http://127.0.0.1:9/a.png" });
    await upsertProfile(client, userId, { email: "ana@example.com", full_name: "Ana B", preferred_language: "en" });
    expect(profileOf(userId)).toMatchObject({ full_name: "Ana B", avatar_url: "http://127.0.0.1:9/a.png", preferred_language: "en" });
    fake.fail({ path: "/rest/v1/profiles", status: 500, body: { code: "XX000", message: "profiles down" } });
    await expect(upsertProfile(client, userId, { email: "ana@example.com", full_name: "Ana C" })).rejects.toMatchObject({ message: "profiles down" });
    expect(profileOf(userId).full_name).toBe("Ana B");
  });
});
