// Local storage access that never throws: a web view with storage switched
// off, or a quota error, must leave the interface on its defaults.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes the value; returns the error instead of throwing so callers can log it. */
export function writeStorage(key: string, value: string): unknown | null {
  try {
    window.localStorage.setItem(key, value);
    return null;
  } catch (error) {
    return error ?? new Error("storage write failed");
  }
}

/** Reads the value and tells a failing read apart from a missing key. */
export function readStorageChecked(key: string): { value: string | null; error: unknown | null } {
  try {
    return { value: window.localStorage.getItem(key), error: null };
  } catch (error) {
    return { value: null, error: error ?? new Error("storage read failed") };
  }
}
