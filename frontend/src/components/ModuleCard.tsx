import { CircleAlert, CircleCheck, LoaderCircle, Search } from "lucide-react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../i18n/backendText";
import { formatSize } from "../utils/format";
import { usePageActive } from "./PageActiveContext";
import { deletionFocusTarget, settleFocus, type DeletionOutcome } from "./useAfterDeletion";
import { useScanAnnouncement, type ScanFigure } from "./useScanAnnouncement";
import "./ModuleCard.css";

export type ModuleCardStatus = "idle" | "scanning" | "done" | "error";

export interface ModuleCardProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  iconBgClass?: string;
  status: ModuleCardStatus;
  fileCount?: number;
  totalSize?: number;
  doneBadgeText?: string;
  emptyDoneBadgeText?: string;
  hideDoneBadge?: boolean;
  countLabel?: string;
  hideTotalSize?: boolean;
  onScan?: () => void;
  scanButtonText?: string;
  scanDisabled?: boolean;
  children?: ReactNode;
  titleExtra?: ReactNode;
  headerExtra?: ReactNode;
  error?: string | null;
  /** Why a scan that went back to idle has no result (said as a failure, not as a stop). */
  failure?: string | null;
  /** The user stopped the scan; its result is what was found until then. */
  stopped?: boolean;
  /** Parts of the result still arrive after the scan answered (the end is said once they are in). */
  resultPending?: boolean;
  /** The figures the page shows, each with its name: the end of the scan says them. */
  figures?: ScanFigure[];
  /** What the page shows beside the result that the end of the scan says after it (a place it left out). */
  scanNote?: string;
  allowStickyContent?: boolean;
  /** The last deletion's outcome (`useAfterDeletion`): its result is said and the focus stays in the module. */
  afterDeletion?: DeletionOutcome | null;
}

export function ModuleCard(props: ModuleCardProps) {
  const { t } = useTranslation("common");
  const backendText = useBackendText();
  const active = usePageActive();
  const {
    title,
    description,
    icon,
    iconBgClass = "module-card__icon--soft",
    status,
    fileCount = 0,
    totalSize = 0,
    hideDoneBadge,
    hideTotalSize,
    onScan,
    scanButtonText,
    scanDisabled,
    children,
    titleExtra,
    headerExtra,
    error,
    failure,
    stopped,
    resultPending,
    figures,
    scanNote,
    allowStickyContent,
    afterDeletion,
  } = props;
  const scanning = status === "scanning";
  const done = status === "done";
  const hasFiles = done && fileCount > 0;
  const Heading = active ? "h1" : "h2";
  const headingRef = useRef<HTMLHeadingElement>(null);
  const scanButtonRef = useRef<HTMLButtonElement>(null);
  const sectionRef = useRef<HTMLElement>(null);
  const countLabel = props.countLabel ?? t("files", { count: fileCount });
  const announcement = useScanAnnouncement(
    status,
    headingRef,
    {
      count: fileCount,
      unit: countLabel,
      size: hideTotalSize ? null : totalSize,
      error,
      failure,
      stopped,
      pending: resultPending,
      figures,
      note: scanNote,
    },
    afterDeletion,
  );
  // A scan button that turns disabled while it holds the focus would drop the focus to the body;
  // it stays focusable and says it is disabled until the focus moves on.
  const [scanFocused, setScanFocused] = useState(false);
  const blocked = scanning || !!scanDisabled;

  // A start button that gave way to the progress, or a stop button that went with it, leaves the
  // focus on the body: the scan button takes it, so the keyboard stays on the page.
  const wasScanning = useRef(scanning);
  // The scan button holds a focus it took above, not one the user gave it.
  const parked = useRef(false);
  useLayoutEffect(() => {
    const changed = wasScanning.current !== scanning;
    wasScanning.current = scanning;
    if (!active || (!scanning && !changed)) return;
    const focused = document.activeElement;
    if (focused && focused !== document.body) return;
    scanButtonRef.current?.focus();
    parked.current = document.activeElement === scanButtonRef.current;
  }, [scanning, active]);

  // The button that asked for an act (a deletion, a removal) is disabled or gone once it is done:
  // the focus goes on from the list where the rows were, or the result, also from the scan button
  // where it only waited while the act read the list again.
  // Counted from 0, as `begin` counts before the first act is done: only a done act moves it.
  const deletionId = afterDeletion?.id ?? 0;
  const lastDeletion = useRef(deletionId);
  const keepFocus = useRef(false);
  keepFocus.current = afterDeletion?.keepFocus === true;
  // In the commit that ends the act, before paint, after the act's dialog handed its focus over.
  useLayoutEffect(() => {
    if (deletionId === lastDeletion.current) return;
    lastDeletion.current = deletionId;
    if (!active || keepFocus.current) return;
    return settleFocus(
      () => deletionFocusTarget(sectionRef.current, headingRef.current),
      // The heading only holds a focus parked there while the act ran (its dialog's opener gone).
      () => (document.activeElement === headingRef.current ? headingRef.current : parked.current ? scanButtonRef.current : null),
    );
  }, [deletionId, active]);

  let badge: ReactNode = null;
  if (scanning) {
    badge = (
      <span className="module-card__badge module-card__badge--scanning">
        <LoaderCircle className="spin" size={12} aria-hidden />
        {t("scanningShort")}
      </span>
    );
  } else if (status === "error" || error) {
    badge = (
      <span className="module-card__badge module-card__badge--error">
        <CircleAlert size={12} aria-hidden />
        {t("errorState")}
      </span>
    );
  } else if (done && !hideDoneBadge) {
    badge = hasFiles ? (
      <span className="module-card__badge module-card__badge--done">{props.doneBadgeText ?? t("cleanable")}</span>
    ) : (
      <span className="module-card__badge module-card__badge--empty">
        <CircleCheck size={12} aria-hidden />
        {props.emptyDoneBadgeText ?? t("cleaned")}
      </span>
    );
  }

  const buttonLabel = scanButtonText ?? (scanning ? t("scanningShort") : done ? t("rescan") : t("startScan"));
  const classes = ["glass-surface", "module-card", "module-card--page"];
  if (allowStickyContent) classes.push("module-card--sticky");

  return (
    <section ref={sectionRef} className={classes.join(" ")}>
      <div className="module-card__header">
        {icon && <span className={`module-card__icon ${iconBgClass}`}>{icon}</span>}
        <div className="module-card__heading">
          <div className="module-card__title-row">
            {/* The page's heading takes the focus when the page is chosen in the sidebar. */}
            <Heading ref={headingRef} className="module-card__title" tabIndex={active ? -1 : undefined}>
              {title}
            </Heading>
            {titleExtra}
            {badge}
          </div>
          {description && <p className="module-card__description">{description}</p>}
        </div>
        {hasFiles && (
          <div className="module-card__totals">
            {!hideTotalSize && <span className="module-card__size">{formatSize(totalSize)}</span>}
            <span className="module-card__count">
              {fileCount.toLocaleString()} {countLabel}
            </span>
          </div>
        )}
        {headerExtra}
        {onScan && (
          <button
            ref={scanButtonRef}
            type="button"
            className={`module-card__scan module-card__scan--${done ? "done" : "idle"}`}
            // While scanning it stays focusable (a disabled button drops the focus) and says busy.
            disabled={blocked && !scanning && !scanFocused}
            aria-disabled={blocked || undefined}
            aria-busy={scanning || undefined}
            onFocus={() => setScanFocused(true)}
            onBlur={() => {
              setScanFocused(false);
              parked.current = false;
            }}
            onClick={(event) => {
              event.stopPropagation();
              if (!blocked) onScan();
            }}
          >
            {scanning ? <LoaderCircle className="spin" size={16} aria-hidden /> : <Search size={16} aria-hidden />}
            {buttonLabel}
          </button>
        )}
      </div>
      <span className="visually-hidden" role="status">
        {announcement}
      </span>
      {scanning && <div className="module-card__shimmer" aria-hidden />}
      {error && <div className="module-card__error">{backendText(error)}</div>}
      {children !== undefined && children !== null && <div className="module-card__body">{children}</div>}
    </section>
  );
}
