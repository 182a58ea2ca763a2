import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../i18n/backendText";
import { formatSize } from "../utils/format";

type ScanStatus = "idle" | "scanning" | "done" | "error";

/** What the card knows of the scan's result when it ends. */
export interface ScanOutcome {
  count: number;
  /** The unit shown after the count ("个文件"). */
  unit: string;
  /** Null where the module shows no size. */
  size: number | null;
  /** The error sentence of a failed scan, as the back end gave it. */
  error?: string | null;
  /** Why a scan that went back to idle found nothing to show; without it the scan was stopped. */
  failure?: string | null;
}

type Said =
  | { kind: "started" | "stopped" }
  | { kind: "finished"; count: number; size: number | null }
  | { kind: "failed" };

/**
 * The sentence a polite live region says about a module's scan: that it started, and how it
 * ended, with what it found or why it failed. Set on the changes only, so a page drawn with a
 * finished scan stays quiet; the figures are those of the end, the words follow the language.
 */
export function useScanAnnouncement(
  status: ScanStatus,
  headingRef: RefObject<HTMLElement | null>,
  outcome: ScanOutcome,
): string {
  const { t, i18n } = useTranslation("common");
  const backendText = useBackendText();
  const [said, setSaid] = useState<Said | null>(null);
  const [name, setName] = useState("");
  const previous = useRef(status);
  const latest = useRef(outcome);
  latest.current = outcome;

  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    if (status === before) return;
    setName(headingRef.current?.textContent?.trim() ?? "");
    if (status === "scanning") setSaid({ kind: "started" });
    else if (before !== "scanning") return;
    else if (status === "error") setSaid({ kind: "failed" });
    else if (status === "idle") setSaid({ kind: latest.current.failure ? "failed" : "stopped" });
    else setSaid({ kind: "finished", count: latest.current.count, size: latest.current.size });
  }, [status, headingRef]);

  // The heading is drawn in the new language before this runs.
  useEffect(() => {
    setName(headingRef.current?.textContent?.trim() ?? "");
  }, [i18n.language, headingRef]);

  if (!said) return "";
  switch (said.kind) {
    case "started":
      return t("scanAnnounce.started", { name });
    case "stopped":
      return t("scanAnnounce.stopped", { name });
    case "failed": {
      const reason = outcome.failure || (outcome.error ? backendText(outcome.error) : "");
      return reason ? t("scanAnnounce.failedBecause", { name, reason }) : t("scanAnnounce.failed", { name });
    }
    case "finished":
      if (said.count === 0) return t("scanAnnounce.nothingFound", { name });
      return said.size === null
        ? t("scanAnnounce.found", { name, count: said.count, unit: outcome.unit })
        : t("scanAnnounce.foundSize", { name, count: said.count, unit: outcome.unit, size: formatSize(said.size) });
  }
}
