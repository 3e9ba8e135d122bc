import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// GS_JOBS caps the build's workers as it caps the native build (default: the
// cores this process may use).
const jobs = Number.parseInt(process.env.GS_JOBS ?? "", 10);

/** Static export embedded into the desktop executable. */
const nextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  // A fixed id keeps the export (and its script hashes) reproducible.
  generateBuildId: async () => "grooveseek",
  poweredByHeader: false,
  ...(jobs > 0 ? { experimental: { cpus: jobs } } : {}),
  // GS_EXPORT_DIR puts the export somewhere else than out/ (test builds against a fake service).
  ...(process.env.GS_EXPORT_DIR ? { distDir: path.relative(here, path.resolve(process.env.GS_EXPORT_DIR)) } : {}),
};

export default nextConfig;
