// A stand-in back end for view tests: commands answer from a table of handlers and every call is recorded.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import i18n from "../i18n";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";

export type FakeHandler = (args: Record<string, unknown>) => unknown;
export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  /** Answers by command name; tests add or replace entries. Reset to the initial set before each test. */
  handlers: Record<string, FakeHandler>;
  /** Every command invoked during the current test, in order. */
  calls: FakeCall[];
  callsOf(cmd: string): FakeCall[];
}

export interface FakeBackendOptions {
  /** Event subscription for tests that push events; by default nothing is ever emitted. */
  listen?: Transport["listen"];
}

/**
 * Installs the fake back end around each test of the calling file and tears it down afterwards
 * (unmounting what was rendered, restoring mocks and the default language).
 * The returned object keeps its identity, so it can be destructured once at the top of the file.
 */
export function useFakeBackend(
  initialHandlers: () => Record<string, FakeHandler> = () => ({}),
  options: FakeBackendOptions = {},
): FakeBackend {
  const handlers: Record<string, FakeHandler> = {};
  const calls: FakeCall[] = [];

  beforeEach(() => {
    for (const key of Object.keys(handlers)) delete handlers[key];
    Object.assign(handlers, initialHandlers());
    calls.length = 0;
    const transport: Transport = {
      kind: "bridge",
      invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        const handler = handlers[cmd];
        if (!handler) throw `command ${cmd} not found`;
        return (await handler(args)) as T;
      },
      listen: options.listen ?? (async () => () => undefined),
      assetUrl: (path) => path,
    };
    setTransportForTesting(transport);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  afterEach(() => {
    cleanup();
    setTransportForTesting(null);
    vi.restoreAllMocks();
    void i18n.changeLanguage("zh");
  });

  return { handlers, calls, callsOf: (cmd) => calls.filter((call) => call.cmd === cmd) };
}
