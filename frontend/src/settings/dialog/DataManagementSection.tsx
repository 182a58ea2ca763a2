import { CheckCircle2, ChevronRight, Database, FolderOpen, History, Info, Loader2, RefreshCw, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import {
  clearSelectedLocalData,
  getStorageLocationInfo,
  getStorageWriteDiagnostic,
  listClearableDataItems,
  migrateLegacyPortableData,
  openInFolder,
  openLogsFolder,
  pickFolderDialog,
  recreateDataDirectory,
  setDataDirectory,
} from "../../commands";
import type { ClearableDataItem, StorageLocationInfo, StorageWriteDiagnostic } from "../../commands/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { useToast } from "../../components/ToastProvider";
import { formatSize } from "../../utils/format";
import { middleEllipsis } from "../../utils/middleEllipsis";
import { ClearLocalDataDialog } from "./ClearLocalDataDialog";
import { clearOutcome, preselectItems } from "./settingsModel";
import { errorText } from "../../utils/errorText";
import { useBackendText } from "../../i18n/backendText";
import { useNamedAction } from "../../components/useNamedAction";
import { MissingDataFolderNotice, notifyStorageChanged } from "../../components/DataFolderNotice";
import { BusyButton } from "../../components/BusyButton";

function LocationRow({ label, path, shown, onOpen, buttonRef }: {
  label: string;
  path: string | null;
  shown: string;
  onOpen: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
}) {
  const { t } = useTranslation("common");
  const named = useNamedAction();
  return (
    <div className="data-location">
      <span className="data-location__label">{label}</span>
      <span className="data-location__path" title={path ?? undefined}>
        {shown}
      </span>
      {/* Every row's button reads the same: its name says which location it opens. */}
      <button ref={buttonRef} type="button" className="data-location__go" disabled={!path} aria-label={named(t("go"), label, "name")} onClick={onOpen}>
        {t("go")}
      </button>
    </div>
  );
}

export function DataManagementSection() {
  const { t } = useTranslation("settings");
  const { t: tc } = useTranslation("common");
  const { showToast } = useToast();
  const backendText = useBackendText();
  const [info, setInfo] = useState<StorageLocationInfo | null>(null);
  // Null when the report could not be read: "unknown" is worded when shown, in the language of the moment.
  const [dataLocation, setDataLocation] = useState<string | null>("");
  const [diagnostic, setDiagnostic] = useState<StorageWriteDiagnostic | null>(null);
  const [changing, setChanging] = useState(false);
  const [migrating, setMigrating] = useState(false);
  const [recreateOpen, setRecreateOpen] = useState(false);
  // Kept while the dialog closes, after the new report no longer names it.
  const [recreateFolder, setRecreateFolder] = useState("");
  const [recreating, setRecreating] = useState(false);
  const dataRowButton = useRef<HTMLButtonElement>(null);
  const [clearBusy, setClearBusy] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [items, setItems] = useState<ClearableDataItem[]>([]);
  const [selected, setSelected] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    getStorageLocationInfo().then(
      (next) => {
        if (!live) return;
        setInfo(next);
        setDataLocation(next.current_data_directory);
      },
      () => live && setDataLocation(null),
    );
    getStorageWriteDiagnostic().then(
      (next) => live && setDiagnostic(next),
      (error: unknown) => console.error("读取便携目录写入诊断失败:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  const openLocation = (label: string, path: string) =>
    openInFolder(path).catch((error: unknown) =>
      showToast({ type: "error", title: t("dataDir.openFailed", { label }), description: errorText(error) }),
    );

  const changeDirectory = async () => {
    setChanging(true);
    try {
      const folder = await pickFolderDialog();
      if (!folder) return;
      const said = await setDataDirectory(folder);
      // A line after the first says what could not come along (a refused folder's whitelist).
      const notCarried = said.split("\n").slice(1).join("\n");
      try {
        const next = await getStorageLocationInfo();
        setInfo(next);
        setDataLocation(next.current_data_directory);
      } catch {
        setDataLocation(folder);
      }
      notifyStorageChanged();
      if (notCarried)
        showToast({ type: "warning", title: t("dataDir.changeDirSuccess"), description: backendText(notCarried), duration: 10000 });
      else showToast({ type: "success", title: t("dataDir.changeDirSuccess"), description: folder });
    } catch (error) {
      console.error("更改数据目录失败:", error);
      showToast({ type: "error", title: t("dataDir.changeDirFailed"), description: backendText(errorText(error)) });
    } finally {
      setChanging(false);
    }
  };

  // A command that answers the storage report: the report replaces the one shown.
  const runReporting = async (
    setBusy: (busy: boolean) => void,
    command: () => Promise<StorageLocationInfo>,
    done: (next: StorageLocationInfo) => { title: string; description: string },
    failedTitle: string,
  ): Promise<boolean> => {
    setBusy(true);
    try {
      const next = await command();
      setInfo(next);
      setDataLocation(next.current_data_directory);
      notifyStorageChanged();
      showToast({ type: "success", ...done(next) });
      return true;
    } catch (error) {
      showToast({ type: "error", title: failedTitle, description: backendText(errorText(error)) });
      return false;
    } finally {
      setBusy(false);
    }
  };

  const migrate = () =>
    runReporting(
      setMigrating,
      migrateLegacyPortableData,
      () => ({ title: t("dataDir.migrateSuccess"), description: t("dataDir.migrateSuccessDesc") }),
      t("dataDir.migrateFailed"),
    );

  const recreate = async () => {
    await runReporting(
      setRecreating,
      recreateDataDirectory,
      (next) => ({ title: t("dataDir.recreateSuccess"), description: next.current_data_directory }),
      t("dataDir.recreateFailed"),
    );
    setRecreateOpen(false);
  };

  const openClearDialog = async () => {
    setClearBusy(true);
    try {
      const list = await listClearableDataItems();
      setItems(list);
      setSelected(preselectItems(list));
      setDialogOpen(true);
    } catch (error) {
      showToast({ type: "error", title: t("dataDir.readItemsFailed"), description: errorText(error) });
    } finally {
      setClearBusy(false);
    }
  };

  const confirmClear = async () => {
    setClearBusy(true);
    try {
      const result = await clearSelectedLocalData(selected);
      setDialogOpen(false);
      const outcome = clearOutcome(result);
      if (outcome.kind === "success") {
        showToast({
          type: "success",
          title: t("dataDir.clearSuccess"),
          description: t("dataDir.clearSuccessDesc", { files: outcome.files, size: formatSize(outcome.bytes) }),
        });
      } else if (outcome.kind === "allFailed") {
        showToast({
          type: "error",
          title: t("dataDir.clearFailed"),
          description: t("dataDir.clearAllFailedDesc", { count: outcome.count, detail: outcome.detail }),
        });
      } else {
        showToast({
          type: "warning",
          title: t("dataDir.clearPartial"),
          description: t("dataDir.clearPartialDesc", {
            cleared: outcome.cleared,
            size: formatSize(outcome.bytes),
            failed: outcome.failed,
            detail: outcome.detail,
          }),
        });
      }
    } catch (error) {
      showToast({ type: "error", title: t("dataDir.clearFailed"), description: errorText(error) });
    } finally {
      setClearBusy(false);
    }
  };

  const toggle = (id: string) =>
    setSelected((current) => (current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id]));

  const configLabel = t("dataDir.configLocation");
  const webviewLabel = t("dataDir.webviewData");
  const dataLabel = t("dataDir.dataLocation");
  const loading = t("dataDir.loadingPath");
  const showPortableNotice = diagnostic !== null && !!diagnostic.portable_root && !diagnostic.preferred_writable;

  return (
    <section className="settings-section">
      <h4 className="settings-section__title">
        <Database className="settings-section__icon" aria-hidden />
        {t("sections.dataManagement")}
      </h4>
      <div className="settings-block data-management">
        <div className="data-management__locations">
          <LocationRow
            label={configLabel}
            path={info?.config_file ?? null}
            shown={info ? middleEllipsis(info.config_file) : loading}
            onOpen={() => info && openLocation(configLabel, info.config_file)}
          />
          {info?.webview_data_directory && (
            <LocationRow
              label={webviewLabel}
              path={info.webview_data_directory}
              shown={middleEllipsis(info.webview_data_directory)}
              onOpen={() => openLocation(webviewLabel, info.webview_data_directory!)}
            />
          )}
          <LocationRow
            label={dataLabel}
            path={dataLocation || null}
            shown={dataLocation === null ? tc("unknown") : dataLocation || loading}
            onOpen={() => dataLocation && openLocation(dataLabel, dataLocation)}
            buttonRef={dataRowButton}
          />
          {showPortableNotice && (
            <div className="data-notice data-notice--warning" role="status">
              <Info aria-hidden />
              <div>
                <p>
                  {diagnostic.active_writable
                    ? t("dataDir.portableFallbackWarning", { path: diagnostic.preferred_data_directory })
                    : t("dataDir.portableReadOnlyBlocked")}
                </p>
                <p className="data-notice__root">
                  {t("dataDir.portableRootLabel")}: {diagnostic.portable_root}
                </p>
              </div>
            </div>
          )}
          {info?.stored_data_directory_refusal && (
            <p className="data-notice data-notice--danger" data-notice="stored-refused">
              <Info aria-hidden />
              {t("dataDir.storedRefused", {
                file: info.stored_data_directory_refusal.file,
                folder: info.stored_data_directory_refusal.folder,
                reason: t(`dataDir.refusal.${info.stored_data_directory_refusal.kind}`),
              })}
            </p>
          )}
          {info?.current_data_directory_refusal && (
            <p className="data-notice data-notice--danger" data-notice="in-use-refused">
              <Info aria-hidden />
              {t("dataDir.inUseRefused", { reason: t(`dataDir.refusal.${info.current_data_directory_refusal}`) })}
            </p>
          )}
          {info?.missing_data_directory && (
            <MissingDataFolderNotice folder={info.missing_data_directory}>
              <BusyButton
                className="settings-button settings-button--outline-brand settings-button--block"
                data-action="recreate-dir"
                busy={recreating}
                onClick={() => {
                  setRecreateFolder(info.missing_data_directory!);
                  setRecreateOpen(true);
                }}
              >
                {t("dataDir.recreateBtn")}
              </BusyButton>
            </MissingDataFolderNotice>
          )}
          {/* A folder not made anew cannot be written: the notice above says why. */}
          {info && !info.can_write && !info.missing_data_directory && (
            <p className="data-notice data-notice--danger">
              <Info aria-hidden />
              {t("dataDir.cannotWrite")}
            </p>
          )}
          {info?.migration_completed && info.distribution_channel === "portable" && (
            <p className="data-notice data-notice--brand">
              <CheckCircle2 aria-hidden />
              {t("dataDir.migrationDone")}
            </p>
          )}
          {info?.migration_available && (
            <BusyButton
              className="settings-button settings-button--outline-brand settings-button--block"
              busy={migrating}
              onClick={migrate}
            >
              <RefreshCw size={14} className={migrating ? "settings-spin" : undefined} aria-hidden />
              {migrating ? t("dataDir.migratingBtn") : t("dataDir.migrateBtn")}
            </BusyButton>
          )}
        </div>
        <BusyButton className="settings-action" busy={changing} onClick={changeDirectory} data-action="change-dir">
          <span className="settings-action__tile">
            {changing ? <Loader2 className="settings-spin" aria-hidden /> : <FolderOpen aria-hidden />}
          </span>
          <span className="settings-action__text">
            <span className="settings-action__title">{t("dataDir.changeDir")}</span>
            <span className="settings-action__desc">{t("dataDir.changeDirDesc")}</span>
          </span>
          <ChevronRight className="settings-action__chevron" aria-hidden />
        </BusyButton>
        <button
          type="button"
          className="settings-action"
          data-action="view-logs"
          onClick={() => openLogsFolder().catch((error: unknown) => console.error("打开日志文件夹失败:", error))}
        >
          <span className="settings-action__tile">
            <History aria-hidden />
          </span>
          <span className="settings-action__text">
            <span className="settings-action__title">{t("dataDir.viewLogs")}</span>
            <span className="settings-action__desc">{t("dataDir.viewLogsDesc")}</span>
          </span>
          <ChevronRight className="settings-action__chevron" aria-hidden />
        </button>
        {/* Busy, it keeps the focus (not disabled): the list's dialog gives it back here. */}
        <button
          type="button"
          className="settings-action"
          aria-disabled={clearBusy}
          aria-busy={clearBusy || undefined}
          onClick={() => {
            if (!clearBusy) void openClearDialog();
          }}
          data-action="clear-data"
        >
          <span className="settings-action__tile settings-action__tile--danger">
            {clearBusy ? <Loader2 className="settings-spin" aria-hidden /> : <Trash2 aria-hidden />}
          </span>
          <span className="settings-action__text">
            <span className="settings-action__title">{t("dataDir.clearData")}</span>
            <span className="settings-action__desc">{t("dataDir.clearDataDesc")}</span>
          </span>
          <ChevronRight className="settings-action__chevron" aria-hidden />
        </button>
      </div>
      <ConfirmDialog
        isOpen={recreateOpen}
        title={t("dataDir.recreateTitle")}
        description={t("dataDir.recreateDesc", { folder: recreateFolder })}
        warning={t("dataDir.recreateWarning")}
        confirmText={t("dataDir.recreateConfirm")}
        onConfirm={() => void recreate()}
        onCancel={() => setRecreateOpen(false)}
        isDanger
        isConfirming={recreating}
        // Its opener goes with the notice once the folder is made: the data folder's row is next.
        returnFocus={() => dataRowButton.current}
      />
      <ClearLocalDataDialog
        isOpen={dialogOpen}
        items={items}
        selectedIds={selected}
        isClearing={clearBusy}
        onToggleItem={toggle}
        onCancel={() => setDialogOpen(false)}
        onConfirm={confirmClear}
      />
    </section>
  );
}
