import { invoke } from "../host";

export type CommandArgs = Record<string, unknown>;

/** Leaves absent optional values out, so the back end sees the key as missing. */
function withoutAbsent(args: CommandArgs): CommandArgs {
  const present: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) present[key] = value;
  }
  return present;
}

/**
 * The one path to the back end. A rejection is the back end's error sentence
 * and is handed on untouched: callers show it as it stands.
 */
export function invokeCommand<T>(name: string, args: CommandArgs = {}): Promise<T> {
  return invoke<T>(name, withoutAbsent(args));
}
