/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  server: { port: 1666, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Inline assets would need data: URLs in the content-security policy.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // Rendering the whole layout in jsdom can take seconds on a loaded machine.
    testTimeout: 30_000,
    setupFiles: ["src/testing/setup.ts"],
  },
});
