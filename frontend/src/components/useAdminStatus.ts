import { useEffect, useState } from "react";
import { checkAdminPrivilege } from "../commands";

// One request per page load, shared by every notice on the page.
let pending: Promise<boolean> | null = null;
let known: boolean | null = null;

function requestAdminStatus(): Promise<boolean> {
  pending ??= checkAdminPrivilege()
    .then((elevated) => elevated === true)
    .catch(() => false)
    .then((elevated) => {
      known = elevated;
      return elevated;
    });
  return pending;
}

/** null until known; a failed query counts as not elevated. */
export function useAdminStatus(): boolean | null {
  const [status, setStatus] = useState<boolean | null>(known);
  useEffect(() => {
    let alive = true;
    void requestAdminStatus().then((elevated) => {
      if (alive) setStatus(elevated);
    });
    return () => {
      alive = false;
    };
  }, []);
  return status;
}

/** For tests: forget the answer, as a page reload would. */
export function resetAdminStatusForTests(): void {
  pending = null;
  known = null;
}
