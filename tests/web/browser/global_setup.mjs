// Starts the fake account service and builds the export against it, once per run.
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
  // The page framework writes an export only inside its own folder; under its
  // cache the export survives the framework's own clean-ups and stays out of
  // the sources the application build embeds.
  const exports = path.join(frontend, ".next", "cache", "grooveseek-test-exports");
  await mkdir(exports, { recursive: true });
  const exportDir = await mkdtemp(path.join(exports, "export-"));
  const work = await mkdtemp(path.join(os.tmpdir(), "grooveseek-web-"));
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
  provide("accountServiceUrl", fake.url);
  provide("catalogServerUrl", catalog.url);
  provide("exportDir", exportDir);
  provide("workDir", work);
  return async () => {
    await fake.close();
    await catalog.close();
    await rm(work, { recursive: true, force: true });
    await rm(exportDir, { recursive: true, force: true });
  };
}
