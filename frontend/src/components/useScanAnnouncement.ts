import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../i18n/backendText";
import { formatSize } from "../utils/format";
import type { DeletionOutcome } from "./useAfterDeletion";
import { rowLabel } from "./useRovingList";

type ScanStatus = "idle" | "scanning" | "done" | "error";

/** A figure the page shows under its own name ("Invalid entries" 4). */
export interface ScanFigure {
  label: string;
  value: number;
}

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
  /** The user stopped the scan and its answer holds what it had found until then. */
  stopped?: boolean;
  /** Parts of the result still arrive after the answer; the end is said once they are in. */
  pending?: boolean;
  /**
   * Where the page shows several figures, each under its name, the end says them so in place
   * of the count, so that a count of one kind is not heard as the count of another.
   */
  figures?: ScanFigure[];
  /** A sentence the page shows beside the result, said after the end of a finished scan. */
  note?: string;
}

/**
 * The sentence a polite live region says about a module's scan: that it started, and how it
 * ended, with what it found or why it failed. Set on the changes only, so a page drawn with a
 * finished scan stays quiet. Each sentence is made once, when it is said: a later change of the
 * figures or of the language would otherwise be said again as if the scan had ended twice.
 */
export function useScanAnnouncement(
  status: ScanStatus,
  headingRef: RefObject<HTMLElement | null>,
  outcome: ScanOutcome,
  deletion?: DeletionOutcome | null,
): string {
  const { t, i18n } = useTranslation("common");
  const backendText = useBackendText();
  const [sentence, setSentence] = useState("");
  const previous = useRef(status);
  // The scan has answered but its result is not complete yet.
  const awaiting = useRef(false);
  const latest = useRef({ outcome, t, backendText });
  latest.current = { outcome, t, backendText };

  // Read in the effects, after the heading is drawn in the current language.
  const name = () => headingRef.current?.textContent?.trim() ?? "";

  const ending = (kind: Exclude<ScanStatus, "scanning">): string => {
    const sentence = endingOnly(kind);
    const note = latest.current.outcome.note;
    return kind === "done" && note ? latest.current.t("scanAnnounce.withNote", { sentence, note }) : sentence;
  };
  const endingOnly = (kind: Exclude<ScanStatus, "scanning">): string => {
    const { outcome: result, t: say, backendText: fromBackend } = latest.current;
    const values = { name: name(), count: result.count, unit: result.unit };
    if (kind === "error" || (kind === "idle" && result.failure)) {
      const reason = result.failure || (result.error ? fromBackend(result.error) : "");
      return reason ? say("scanAnnounce.failedBecause", { ...values, reason }) : say("scanAnnounce.failed", values);
    }
    if (kind === "idle") return say("scanAnnounce.stopped", values);
    const prefix = result.stopped ? "scanAnnounce.stoppedWith" : "scanAnnounce.finishedWith";
    if (result.figures?.some((figure) => figure.value > 0)) {
      const figures = rowLabel(
        say,
        result.figures.map((figure) => say("scanAnnounce.figure", { label: figure.label, value: figure.value.toLocaleString() })),
      );
      return say(`${prefix}.figures`, { name: values.name, figures });
    }
    if (result.count === 0) return say(`${prefix}.nothing`, values);
    return result.size === null
      ? say(`${prefix}.found`, values)
      : say(`${prefix}.foundSize`, { ...values, size: formatSize(result.size) });
  };

  // An act under way (a deletion, a removal) that reads the list again: its result is what is
  // said, and of that scan its end only.
  const acting = useRef(false);
  acting.current = deletion?.acting === true;
  const scannedInAct = useRef(false);

  useEffect(() => {
    const before = previous.current;
    previous.current = status;
    if (status === before) return;
    awaiting.current = false;
    if (status === "scanning" && acting.current) scannedInAct.current = true;
    else if (status === "scanning") setSentence(latest.current.t("scanAnnounce.started", { name: name() }));
    else if (before !== "scanning") return;
    else if (status === "done" && latest.current.outcome.pending) awaiting.current = true;
    else setSentence(ending(status));
  }, [status]);

  useEffect(() => {
    if (outcome.pending || !awaiting.current) return;
    awaiting.current = false;
    setSentence(ending("done"));
  }, [outcome.pending]);

  // After a deletion the scan's figures are no longer true: the region says the deletion's result
  // instead, or nothing where a toast says it.
  const deletionId = deletion?.id;
  const deletionSaid = useRef(deletion?.said ?? "");
  deletionSaid.current = deletion?.said ?? "";
  // A card drawn again with an older deletion (its page shown again) says nothing of it.
  const lastDeletion = useRef(deletionId);
  useEffect(() => {
    if (deletionId === lastDeletion.current) return;
    lastDeletion.current = deletionId;
    const rescanned = scannedInAct.current;
    scannedInAct.current = false;
    // A scan started after it (a list read again) says its own start.
    if (previous.current === "scanning") return;
    const said = deletionSaid.current;
    // The act read the list again: the region holds that scan's end, which is true now.
    if (rescanned && !said) return;
    return say(said);
  }, [deletionId]);

  // A long act says its start, as a scan does.
  const begun = deletion?.begun;
  const startedSaid = useRef(deletion?.started ?? "");
  startedSaid.current = deletion?.started ?? "";
  const lastBegun = useRef(begun);
  useEffect(() => {
    if (begun === lastBegun.current) return;
    lastBegun.current = begun;
    if (startedSaid.current) return say(startedSaid.current);
  }, [begun]);

  // Emptied first, so that a sentence alike to the last one is said again.
  function say(text: string): (() => void) | undefined {
    setSentence("");
    if (!text) return;
    const timer = window.setTimeout(() => setSentence(text), 0);
    return () => window.clearTimeout(timer);
  }

  // A switch of language changes no result: nothing is said again, and the sentence of the old
  // language leaves the region so that nobody reads it there later.
  const language = useRef(i18n.language);
  useEffect(() => {
    if (language.current === i18n.language) return;
    language.current = i18n.language;
    setSentence("");
  }, [i18n.language]);

  return sentence;
}
