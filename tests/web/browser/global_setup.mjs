// Starts the fake account service and the catalog stream, and the export
// they serve: GS_PAGES_EXPORT_DIR when set (the application build's own; the
// pages are told the fakes' addresses at run time), else one built against
// them, once per run.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { startAccountService } from "../../fakes/account_service.mjs";
import { startCatalogStream } from "../../fakes/catalog_stream.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../../web/frontend");

export default async function setup({ provide }) {
  const fake = await startAccountService();
  const catalog = await startCatalogStream();
  const work = await mkdtemp(path.join(os.tmpdir(), "grooveseek-web-"));
  let exportDir = process.env.GS_PAGES_EXPORT_DIR ?? "";
  let builtExport = null;
  if (exportDir === "") {
    // The page framework writes an export only inside its own folder; under its
    // cache the export survives the framework's own clean-ups and stays out of
    // the sources the application build embeds.
    const exports = path.join(frontend, ".next", "cache", "grooveseek-test-exports");
    await mkdir(exports, { recursive: true });
    exportDir = builtExport = await mkdtemp(path.join(exports, "export-"));
    await promisify(execFile)(process.execPath, [path.join(frontend, "node_modules/next/dist/bin/next"), "build"], {
      cwd: frontend,
      env: {
        ...process.env,
        NEXT_TELEMETRY_DISABLED: "1",
        NEXT_PUBLIC_SUPABASE_URL: fake.url,
        NEXT_PUBLIC_SUPABASE_ANON_KEY: fake.anonKey,
        NEXT_PUBLIC_CATALOG_SERVER_URL: catalog.url,
        GS_EXPORT_DIR: exportDir,
      },
      maxBuffer: 64 * 1024 * 1024,
    });
  }
  provide("accountServiceUrl", fake.url);
  provide("catalogServerUrl", catalog.url);
  provide("exportDir", exportDir);
  provide("testServices", { accountService: fake.url, accountKey: fake.anonKey, catalogServer: catalog.url });
  provide("workDir", work);
  return async () => {
    await fake.close();
    await catalog.close();
    await rm(work, { recursive: true, force: true });
    if (builtExport) await rm(builtExport, { recursive: true, force: true });
  };
}
