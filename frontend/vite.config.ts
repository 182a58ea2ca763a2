/// <reference types="vitest/config" />
import { availableParallelism } from "node:os";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const bundledDeps = [
  "react",
  "react-dom",
  "react-dom/client",
  "react/jsx-runtime",
  "react/jsx-dev-runtime",
  "react-i18next",
  "i18next",
  "lucide-react",
  "motion/react",
  "@tanstack/react-virtual",
  "zustand",
  "@testing-library/react",
];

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
    // Each file in a fresh context of a worker that stays: jsdom and the test runner load once per
    // worker instead of once per file, and every file still starts from clean module state.
    pool: "vmThreads",
    // A worker per core (Vitest keeps one core back for its main process, which has little to do
    // once the modules are transformed): on CI's two cores that is two files at a time, not one.
    maxWorkers: availableParallelism(),
    // The libraries bundled once for the run: lucide-react alone is thousands of small modules,
    // which each file would load again.
    deps: { optimizer: { web: { enabled: true, include: bundledDeps }, ssr: { enabled: true, include: bundledDeps } } },
  },
});
