// @vitest-environment node
// The fake account service's file bucket, spoken to as the account client
// speaks to it (a form with the file in a part without a name; the page's own
// upload is driven in the browser tests).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startAccountService } from "../../fakes/account_service.mjs";

type Fake = Awaited<ReturnType<typeof startAccountService>>;
let fake: Fake;

beforeAll(async () => {
  fake = await startAccountService();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

async function signedIn(email: string) {
  const user = fake.addUser({ email, password: "secret-1" });
  const res = await fetch(`${fake.url}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: fake.anonKey, "content-type": "application/json" },
    body: JSON.stringify({ email, password: "secret-1" }),
  });
  const token = (await res.json()).access_token as string;
  const upload = (path: string, file: File, upsert = false) => {
    const form = new FormData();
    form.append("cacheControl", "3600");
    form.append("", file);
    return fetch(`${fake.url}/storage/v1/object/${path}`, {
      method: "POST",
      headers: { apikey: fake.anonKey, authorization: `Bearer ${token}`, "x-upsert": String(upsert) },
      body: form,
    });
  };
  return { upload, userId: user.id };
}

describe("fake file bucket", () => {
  it("stores an upload in the user's folder and serves it at its public address", async () => {
    const { upload, userId } = await signedIn("ana@example.com");
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255, 10, 13]);
    const file = new File([bytes], "me.png", { type: "image/png" });
    const path = `${userId}/avatar_1.png`;
    const stored = await upload(`avatars/${path}`, file);
    expect(await stored.json()).toEqual({ Key: `avatars/${path}`, Id: expect.any(String) });
    expect(fake.objects).toEqual([{ bucket: "avatars", name: path, owner: userId, contentType: "image/png", size: 8 }]);

    const res = await fetch(`${fake.url}/storage/v1/object/public/avatars/${path}`);
    expect(res.headers.get("content-type")).toBe("image/png");
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(bytes);

    const again = await upload(`avatars/${path}`, file);
    expect(again.status).toBe(409);
    expect((await again.json()).message).toBe("The resource already exists");
    expect((await upload(`avatars/${path}`, file, true)).status).toBe(200);
  });

  it("refuses another user's folder and a missing bucket", async () => {
    const ana = await signedIn("ana@example.com");
    const file = new File([new Uint8Array([1])], "x.png", { type: "image/png" });
    expect((await ana.upload("avatars/someone-else/avatar_1.png", file)).status).toBe(403);
    expect((await (await ana.upload(`nope/${ana.userId}/a.png`, file)).json()).message).toBe("Bucket not found");
    expect(fake.objects).toEqual([]);
    expect((await fetch(`${fake.url}/storage/v1/object/public/avatars/${ana.userId}/none.png`)).ok).toBe(false);
  });
});
