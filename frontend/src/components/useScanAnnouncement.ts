import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

type ScanStatus = "idle" | "scanning" | "done" | "error";

/**
 * The sentence a polite live region says about a module's scan: that it started, and how it
 * ended. Set on the changes only, so a page drawn with a finished scan stays quiet.
 */
export function useScanAnnouncement(status: ScanStatus, headingRef: RefObject<HTMLElement | null>): string {
  const { t } = useTranslation("common");
  const [text, setText] = useState("");
  const previous = useRef(status);
  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    if (status === before) return;
    const name = headingRef.current?.textContent?.trim() ?? "";
    if (status === "scanning") setText(t("scanAnnounce.started", { name }));
    else if (before === "scanning") setText(t(status === "error" ? "scanAnnounce.failed" : "scanAnnounce.finished", { name }));
  }, [status, headingRef, t]);
  return text;
}
