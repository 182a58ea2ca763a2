import { Check, ExternalLink, File, FolderOpen, ShieldAlert, TriangleAlert } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { useNamedAction } from "../../components/useNamedAction";
import { useRowLabel, type RovingRowProps } from "../../components/useRovingList";
import { CheckboxInput } from "../../components/inputs";
import { formatSize } from "../../utils/format";
import { isKnownSocialAppKey, normalizeSocialAppKey, type SocialFileItem } from "./model";

export const SOCIAL_ROW_HEIGHT = 44;

export interface SocialFileActions {
  onToggle: (file: SocialFileItem) => void;
  onOpenFolder: (file: SocialFileItem) => void;
  onOpenFile: (file: SocialFileItem) => void;
}

export interface SocialFileRowProps extends SocialFileActions {
  /** The row's place in its keyboard-driven list. */
  row: RovingRowProps;
  file: SocialFileItem;
  index: number;
  selected: boolean;
  /** With a file icon before the path, as in the file-list dialog. */
  withIcon?: boolean;
  /** Absolute position inside a virtualised list. */
  top?: number;
}

/** The app's display name: a known app by its translation, anything else as given. */
export function useSocialAppLabel() {
  const { t } = useTranslation("modules");
  return (appName: string) => {
    const key = normalizeSocialAppKey(appName);
    return isKnownSocialAppKey(key) ? t(`social.app.${key}`) : key;
  };
}

function RiskIcon({ level }: { level: SocialFileItem["risk_level"] }) {
  if (level === "critical") return <ShieldAlert size={14} aria-hidden />;
  if (level === "medium") return <TriangleAlert size={14} aria-hidden />;
  return <Check size={14} aria-hidden />;
}

export const SocialFileRow = memo(function SocialFileRow(props: SocialFileRowProps) {
  const { row, file, index, selected, withIcon = false, top } = props;
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const appLabel = useSocialAppLabel();
  const critical = file.risk_level === "critical";
  const tip = t(`social.risk.${file.risk_level}Tip`);
  const stop = (action: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    action();
  };
  const style = top === undefined ? undefined : { transform: `translateY(${top}px)`, height: SOCIAL_ROW_HEIGHT };
  return (
    <div
      {...row}
      aria-label={rowName.label(
        appLabel(file.app_name),
        file.path,
        t(`social.risk.${file.risk_level}`),
        formatSize(file.size),
        (critical || !file.deletable) && rowName.cannotTick(tip),
      )}
      aria-selected={selected}
      className={`social-file-row social-file-row--${file.risk_level}${selected ? " social-file-row--selected" : ""}${
        top === undefined ? "" : " social-file-row--virtual"
      }`}
      style={style}
      data-path={file.path}
      onClick={() => {
        if (!critical) props.onToggle(file);
      }}
    >
      <span className="social-file-row__index">{index + 1}</span>
      <span role="gridcell" className="social-file-row__tick">
        <CheckboxInput
          checked={selected}
          locked={critical}
          disabled={!file.deletable}
          title={critical ? tip : undefined}
          aria-label={file.path}
          onChange={() => props.onToggle(file)}
        />
      </span>
      <span className="social-file-row__risk-icon" title={tip}>
        <RiskIcon level={file.risk_level} />
      </span>
      <span className="social-file-row__app">{appLabel(file.app_name)}</span>
      {withIcon && <File size={14} className="social-file-row__file-icon" aria-hidden />}
      <span className="social-file-row__path" role="gridcell" title={file.path}>
        {file.path}
      </span>
      <span className={`social-risk-chip social-risk-chip--${file.risk_level}`}>{t(`social.risk.${file.risk_level}`)}</span>
      <span className="social-file-row__size" role="gridcell">{formatSize(file.size)}</span>
      <span className="social-file-row__actions" role="gridcell">
        <button type="button" title={tc("openInFolder")} aria-label={named(tc("openInFolder"), file.path)} onClick={stop(() => props.onOpenFolder(file))}>
          <FolderOpen size={14} aria-hidden />
        </button>
        <button type="button" title={tc("openFile")} aria-label={named(tc("openFile"), file.path)} onClick={stop(() => props.onOpenFile(file))}>
          <ExternalLink size={14} aria-hidden />
        </button>
      </span>
    </div>
  );
});
