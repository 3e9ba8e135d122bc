import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

/** Static export embedded into the desktop executable. */
const nextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  // A fixed id keeps the export (and its script hashes) reproducible.
  generateBuildId: async () => "grooveseek",
  poweredByHeader: false,
  // GS_JOBS caps the build's worker processes, as it caps the native build's jobs.
  ...(Number(process.env.GS_JOBS) > 0 ? { experimental: { cpus: Number(process.env.GS_JOBS) } } : {}),
  // GS_EXPORT_DIR puts the export somewhere else than out/ (test builds against a fake service).
  ...(process.env.GS_EXPORT_DIR ? { distDir: path.relative(here, path.resolve(process.env.GS_EXPORT_DIR)) } : {}),
};

export default nextConfig;
