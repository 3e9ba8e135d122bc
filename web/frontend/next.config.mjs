/** Static export embedded into the desktop executable. */
const nextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  // A fixed id keeps the export (and its script hashes) reproducible.
  generateBuildId: async () => "grooveseek",
  poweredByHeader: false,
};

export default nextConfig;
