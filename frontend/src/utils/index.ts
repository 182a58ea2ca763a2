export { formatDuration, formatSize, formatTimestamp } from "./format";
export { riskBackgroundClass, riskLabelKey, riskTextClass, type RiskLabelKey } from "./risk";
export {
  deleteFailureHint,
  deleteFailureLabel,
  describeLeftoverSafety,
  type DeleteFailureReason,
  type LeftoverSafety,
} from "./deleteResult";
export { getCleanupLogRetention, recordCleanupAction } from "./cleanupLog";
export { installContextMenuRule } from "./contextMenu";
export { normalizeDisplayPath, openInSearchEngine } from "./searchEngine";
export { readStorage, writeStorage } from "./storage";
