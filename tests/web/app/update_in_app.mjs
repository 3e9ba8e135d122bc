// An optional update found and installed inside the real application, from
// the loopback update server: the application runs from an install folder
// laid out as its archive installs it ("current" leading to the version
// folder), the banner offers the newer version, and installing it switches
// "current" to the new version folder; after that nothing offers it again.
//
// node update_in_app.mjs <executable> <account port> <update_fake_server>
// Screenshots go to $GS_ARTIFACTS.
import { spawn } from "node:child_process";
import { copyFile, mkdir, readlink, stat, symlink } from "node:fs/promises";
import path from "node:path";
import { createInterface } from "node:readline";
import { runSignedIn, waitFor } from "./in_app_session.mjs";

const [executable, accountPort, updateServer] = process.argv.slice(2);
const version = "0.2.0";

const server = spawn(updateServer, [version], { stdio: ["ignore", "pipe", "inherit"] });
process.on("exit", () => server.kill("SIGTERM"));
const asked = [];
const [manifestUrl, pubkey] = await new Promise((resolve, reject) => {
  server.once("exit", (code) => reject(new Error(`the update server ended: ${code}`)));
  createInterface({ input: server.stdout }).on("line", (line) => {
    if (line.startsWith("ready ")) resolve(line.slice(6).split(" "));
    else asked.push(line);
  });
});

let root = null;
await runSignedIn({
  executable,
  port: Number(accountPort),
  environment: { UPDATER_ENDPOINTS: manifestUrl, UPDATER_PUBKEY: pubkey },
  beforeStart: async ({ home }) => {
    root = path.join(home, "install");
    const installed = path.join(root, "grooveseek-0.1.16-Linux");
    await mkdir(path.join(installed, "bin"), { recursive: true });
    await copyFile(executable, path.join(installed, "bin", "grooveseek"));
    await symlink("grooveseek-0.1.16-Linux", path.join(root, "current"));
    return { executable: path.join(root, "current", "bin", "grooveseek") };
  },
  signedIn: async ({ page }) => {
    await page.find(".update-banner", version);
    await page.screenshot("in-app-update-offered.png");
    await page.click(".update-banner .update-actions button.button-primary");
    const target = `grooveseek-${version}-Linux`;
    await waitFor(`"current" to lead to ${target}`, async () => (await readlink(path.join(root, "current")).catch(() => "")).endsWith(target));
    const folder = path.resolve(root, await readlink(path.join(root, "current")));
    await stat(path.join(folder, "bin", "grooveseek"));
    // The banner gives way to a note that the new version runs from the next start.
    await page.find(".update-installed", "is installed");
    // The server reports its requests every 100 ms: its log may come after the page.
    const archive = `/files/grooveseek-${version}.tar.gz`;
    await waitFor(() => `the archive's download (asked: ${asked.join(", ")})`, () => asked.includes(archive));

    // For the rest of the run: the settings page shows the running and the installed version, a check
    // asks nothing and offers nothing, no notice comes back after a reload, and a second install says why not.
    const updates = "section[aria-labelledby=settings-updates]";
    const tiles = async () => Promise.all((await page.all(`${updates} .tile-value`)).map((tile) => tile.getText()));
    const shown = ["0.1.16", version, version, "-", "Installed: runs from the next start"];
    const showsVersions = async () => JSON.stringify(await tiles()) === JSON.stringify(shown);
    await page.click("button.sidebar-profile");
    await waitFor("the running and the installed version", showsVersions);
    const askedBefore = asked.length;
    await page.click(`${updates} button.button-primary`, "Check for updates");
    await page.find(updates, `Grooveseek ${version} is installed and runs from the next start of the app.`);
    await page.driver.navigate().refresh();
    await waitFor("the versions after a reload", showsVersions);
    if ((await page.all(".update-banner, .update-overlay")).length !== 0) throw new Error("the installed version is offered again");
    if (asked.length !== askedBefore) throw new Error(`asked the update server again: ${asked.slice(askedBefore).join(", ")}`);
    const again = await page.invoke("install_app_update").then(
      () => "installed again",
      (error) => error.message,
    );
    if (!again.includes(`Grooveseek ${version} ya esta instalada`)) throw new Error(`a second install answered: ${again}`);
    await page.screenshot("in-app-update-installed.png");
    console.log(`update ${version} found and installed into ${target}, and not offered again`);
  },
});
