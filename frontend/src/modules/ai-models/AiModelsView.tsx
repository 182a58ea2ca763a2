import { ArrowDown, ArrowUp, BrainCircuit, Box, FolderOpen, Info, LoaderCircle, Search, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import * as commands from "../../commands";
import { AdminNotice } from "../../components/AdminNotice";
import { useAdminStatus } from "../../components/useAdminStatus";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { SwitchInput } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { ScanStatePanel } from "../../components/progress";
import { SelectMenu } from "../../components/SelectMenu";
import { useToast } from "../../components/ToastProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useHostEvent } from "../../components/useHostEvent";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { storageKeys } from "../../settings/storageKeys";
import { deleteFailureCause } from "../../utils/deleteResult";
import { formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { readStorage, writeStorage } from "../../utils/storage";
import { aiModelsReadItemDetail, aiModelsReadItems, aiModelsSummary } from "./assistantHooks";
import {
  filterAndSortModels,
  formatStageDuration,
  initialFilters,
  keptBy,
  largeModelCount,
  listModels,
  modelType,
  nextSort,
  parseDeepSwitch,
  parseModelName,
  removeModel,
  shortenModelPath,
  typeBars,
  typeOptions,
  typeStatistics,
  OTHER_TYPE,
  UNCATEGORIZED,
  UNKNOWN_TYPE,
  type AiModelScanResult,
  type AiModelsProgress,
  type ListedModel,
  type ModelFilters,
} from "./model";
import { SizeBarChart, SizeDonutChart, type ChartItem } from "./SizeCharts";
import { errorText } from "../../utils/errorText";
import "./AiModelsView.css";
import { useRovingList, type RovingRowProps, useRowLabel } from "../../components/useRovingList";
import { useNamedAction } from "../../components/useNamedAction";
import { BusyButton } from "../../components/BusyButton";

export function AiModelsView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const elevated = useAdminStatus();
  const { showToast } = useToast();
  const backendText = useBackendText();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("aiModels");
  const [deep, setDeep] = useState(() => parseDeepSwitch(readStorage(storageKeys.aiModelsDeepDiscovery)));
  const [tab, setTab] = useState<"overview" | "models">("overview");
  const [filters, setFilters] = useState<ModelFilters>(initialFilters);
  const [progress, setProgress] = useState<AiModelsProgress | null>(null);
  const [result, setResult] = useState<AiModelScanResult | null>(null);
  const [pending, setPending] = useState<ListedModel | null>(null);
  const [deletingPath, setDeletingPath] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const { outcome: deletionOutcome, done: deletionDone } = useAfterDeletion();
  const runningRef = useRef(false);

  useEffect(() => {
    const failure = writeStorage(storageKeys.aiModelsDeepDiscovery, JSON.stringify(deep));
    if (failure) console.error("保存深度发现开关失败:", failure);
  }, [deep]);

  useHostEvent<AiModelsProgress>("ai-models:progress", setProgress, "监听 AI 模型扫描进度失败:");

  const scan = useCallback(async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setProgress(null);
    updateModuleState({ status: "scanning", error: null });
    try {
      const answer = (await commands.scanAiModelAssets(deep)) as unknown as AiModelScanResult;
      setResult(answer);
      setFilters(initialFilters);
      updateModuleState({ status: "done", error: null, fileCount: answer.total_model_count, totalSize: answer.total_size });
      if (answer.total_model_count === 0)
        showToast({ type: "info", title: t("aiModels.notFound"), description: t("aiModels.notFoundDesc") });
    } catch (failure) {
      const sentence = errorText(failure);
      console.error("AI 资产分析失败:", failure);
      updateModuleState({ status: "error", error: sentence });
      showToast({ type: "error", title: t("aiModels.analysisFailed"), description: backendText(sentence) });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, [backendText, deep, showToast, t, updateModuleState]);

  const confirmDelete = useCallback(async () => {
    const model = pending;
    setPending(null);
    if (!model) return;
    setDeletingPath(model.path);
    try {
      const answer = await commands.deleteAiModel(model.path);
      const first = answer.file_results[0];
      if (!first || !first.success) {
        // Why, in the page's language; the back end's summary is a Chinese sentence of its figures.
        const cause = first ? deleteFailureCause(first.failure_reason, t, elevated) : "";
        showToast({ type: "warning", title: t("aiModels.deleteIncomplete"), description: cause || t("aiModels.notDeleted") });
        return;
      }
      setResult((current) => {
        if (!current) return current;
        const next = removeModel(current, model.path);
        updateModuleState({ fileCount: next.total_model_count, totalSize: next.total_size });
        return next;
      });
      triggerHealthRefresh();
      showToast({
        type: "success",
        title: t("aiModels.deleted"),
        description: `${model.name} · ${t("aiModels.released", { size: formatSize(first.logical_size) })}`,
      });
    } catch (failure) {
      showToast({ type: "error", title: t("aiModels.deleteFailed"), description: backendText(errorText(failure)) });
    } finally {
      setDeletingPath(null);
      // The toast says the result.
      deletionDone();
    }
  }, [backendText, deletionDone, elevated, pending, showToast, t, triggerHealthRefresh, updateModuleState]);

  const openFolder = useCallback((path: string) => {
    commands.openInFolder(path).catch((failure: unknown) => console.error("打开文件夹失败:", failure));
  }, []);

  const search = useCallback(
    async (model: ListedModel) => {
      try {
        await openInSearchEngine(`${parseModelName(model.name).title} AI 模型`);
      } catch (failure) {
        showToast({ type: "error", title: t("aiModels.openSearchFailed"), description: errorText(failure) });
      }
    },
    [showToast, t],
  );

  useAssistantBridge("ai-models", {
    summary: () => aiModelsSummary(result),
    readItems: (targetId, offset, limit) => aiModelsReadItems(result, targetId, offset, limit),
    readItemDetail: (itemId) => aiModelsReadItemDetail(result, itemId),
  });

  const models = useMemo(() => listModels(result), [result]);
  const listed = useMemo(() => filterAndSortModels(models, filters), [models, filters]);
  const typeLabel = (type: string) =>
    type === UNKNOWN_TYPE ? t("aiModels.unknownType") : type === OTHER_TYPE ? t("aiModels.otherType") : type;

  if (!isPageActive) return null;

  const status = running ? "scanning" : moduleState.status;
  const scanButtonText = running ? t("aiModels.analyzing") : result ? t("aiModels.reanalyze") : t("aiModels.start");

  let body: React.ReactNode;
  if (running) {
    const title = progress
      ? tc(`scanStages.${progress.stage}`, { drive: progress.drive_label ?? "", defaultValue: progress.message || tc("scanStages.scanning") })
      : deep
        ? tc("scanStages.aiDeep")
        : tc("scanStages.aiQuick");
    const description = progress
      ? tc("scanStages.elapsedSummary", {
          stage: formatStageDuration(progress.stage_elapsed_ms),
          total: formatStageDuration(progress.elapsed_ms),
        })
      : deep
        ? tc("scanStages.aiDeepDesc")
        : tc("scanStages.aiQuickDesc");
    body = <ScanStatePanel title={title} description={description} icon={<LoaderCircle className="spin" size={28} />} />;
  } else if (result) {
    body = (
      <Summary
        result={result}
        models={models}
        listed={listed}
        tab={tab}
        onTab={setTab}
        filters={filters}
        onFilters={setFilters}
        deletingPath={deletingPath}
        typeLabel={typeLabel}
        onOpenFolder={openFolder}
        onSearch={(model) => void search(model)}
        onDelete={setPending}
      />
    );
  } else {
    body = (
      <EmptyState
        icon={<BrainCircuit size={28} aria-hidden />}
        title={t("aiModels.idle")}
        description={t("aiModels.idleDesc")}
        action={
          <button type="button" className="ai-models__start" onClick={() => void scan()}>
            {t("aiModels.start")}
          </button>
        }
      />
    );
  }

  return (
    <>
      <ModuleCard
        title={tn("aiModels")}
        description={tn("aiModelsDesc")}
        icon={<BrainCircuit size={22} aria-hidden />}
        status={status}
        fileCount={result?.total_model_count ?? 0}
        totalSize={result?.total_size ?? 0}
        doneBadgeText={t("aiModels.found")}
        emptyDoneBadgeText={t("aiModels.notFoundBadge")}
        countLabel={t("aiModels.assetCount", { count: result?.total_model_count ?? 0 })}
        onScan={() => void scan()}
        scanButtonText={scanButtonText}
        scanDisabled={running}
        error={moduleState.error}
        afterDeletion={deletionOutcome}
        headerExtra={
          <label className="ai-models__deep" title={t("aiModels.deepDiscoveryTip")}>
            <span>{t("aiModels.deepDiscovery")}</span>
            <SwitchInput
              checked={deep}
              disabled={running}
              onChange={(value: boolean) => setDeep(value)}
              aria-label={t("aiModels.deepDiscovery")}
            />
          </label>
        }
      >
        {deep && <AdminNotice variant="performance" description={t("aiModels.deepAdminHint")} />}
        {body}
      </ModuleCard>
      <ConfirmDialog
        isOpen={pending !== null}
        title={t("aiModels.confirmDelete")}
        description={t("aiModels.confirmDeleteDesc", {
          name: pending?.name ?? "",
          size: formatSize(pending?.size ?? 0),
          interpolation: { escapeValue: false },
        })}
        warning={t("aiModels.confirmDeletePath", { path: pending?.path ?? "", interpolation: { escapeValue: false } })}
        confirmText={t("aiModels.confirmDeleteButton")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => void confirmDelete()}
        onCancel={() => setPending(null)}
      />
    </>
  );
}

interface SummaryProps {
  result: AiModelScanResult;
  models: ListedModel[];
  listed: ListedModel[];
  tab: "overview" | "models";
  onTab: (tab: "overview" | "models") => void;
  filters: ModelFilters;
  onFilters: (update: (filters: ModelFilters) => ModelFilters) => void;
  deletingPath: string | null;
  typeLabel: (type: string) => string;
  onOpenFolder: (path: string) => void;
  onSearch: (model: ListedModel) => void;
  onDelete: (model: ListedModel) => void;
}

function Summary(props: SummaryProps) {
  const backendText = useBackendText();
  const { result, models, tab } = props;
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const largest = models[0];
  const firstSource = result.sources[0];
  const totalPhases = result.phase_durations.length > 0;
  return (
    <div className="ai-models">
      <section className="ai-models__hero">
        <div className="ai-models__hero-main">
          <div className="ai-models__hero-title">
            <span>{t("aiModels.totalUsage")}</span>
            {totalPhases && (
              <span className="ai-models__duration" tabIndex={0}>
                {t("aiModels.scanDuration")} {formatStageDuration(result.scan_duration_ms)}
                <span className="ai-models__duration-panel" role="tooltip">
                  <span className="ai-models__duration-head">
                    {t("aiModels.scanDuration")} · {t("aiModels.total")} {formatStageDuration(result.scan_duration_ms)}
                  </span>
                  <span className="ai-models__duration-grid">
                    {result.phase_durations.map((phase, index) => (
                      <span key={`${phase.stage}-${index}`} className="ai-models__duration-row">
                        <span>{phase.label}</span>
                        <span>{formatStageDuration(phase.duration_ms)}</span>
                      </span>
                    ))}
                  </span>
                </span>
              </span>
            )}
          </div>
          <strong className="ai-models__total" data-testid="ai-models-total">
            {formatSize(result.total_size)}
          </strong>
          <span className="ai-models__hero-summary">
            {/* Only deep discovery is named: a bare "Scan" after the figures read as a stray word. */}
            {t(result.discovery_mode === "deep" ? "aiModels.discoverySummary" : "aiModels.discoverySummaryScan", {
              models: t("aiModels.assetTotal", { count: result.total_model_count }),
              sources: t("aiModels.sourceCount", { count: result.source_count }),
              mode: t("aiModels.deepDiscovery"),
            })}
          </span>
        </div>
        <div className="ai-models__hero-largest">
          <span className="ai-models__hero-caption">{t("aiModels.largestModel")}</span>
          <strong>{largest ? parseModelName(largest.name).title : t("aiModels.notFoundModel")}</strong>
          {largest ? (
            <>
              <span className="ai-models__chip">{props.typeLabel(modelType(largest.path))}</span>
              <span>
                {formatSize(largest.size)} · {largest.source}
              </span>
              <span className="ai-models__path" title={largest.path}>
                {shortenModelPath(largest.path)}
              </span>
              <span className="ai-models__hero-actions">
                <button type="button" onClick={() => props.onOpenFolder(largest.path)}>
                  <FolderOpen size={14} aria-hidden /> {tc("openInFolder")}
                </button>
                <button type="button" onClick={() => props.onSearch(largest)}>
                  <Search size={14} aria-hidden /> {t("aiModels.search")}
                </button>
              </span>
            </>
          ) : (
            <span>{t("aiModels.reanalyzeDeep")}</span>
          )}
        </div>
      </section>

      <section className="ai-models__metrics">
        <div className="ai-models__metric">
          <span>{t("aiModels.foundModels")}</span>
          <strong data-testid="metric-found">{result.total_model_count}</strong>
        </div>
        <div className="ai-models__metric">
          <span>{t("aiModels.largestPlatform")}</span>
          <strong>{firstSource ? `${firstSource.name} · ${formatSize(firstSource.total_size)}` : t("aiModels.noData")}</strong>
        </div>
        <div className="ai-models__metric">
          <span>{t("aiModels.over20GB")}</span>
          <strong>{largeModelCount(models)}</strong>
        </div>
      </section>

      {result.warnings.length > 0 && (
        <section className="ai-models__warnings">
          <strong>{t("aiModels.partialFailure")}</strong>
          <ul>
            {result.warnings.slice(0, 3).map((warning, index) => (
              <li key={index}>{backendText(warning)}</li>
            ))}
          </ul>
        </section>
      )}

      <div className="ai-models__tabs" role="tablist">
        {(["overview", "models"] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={`ai-models__tab${tab === id ? " ai-models__tab--active" : ""}`}
            onClick={() => props.onTab(id)}
          >
            {id === "overview" ? t("aiModels.overview") : t("aiModels.models")}
          </button>
        ))}
      </div>

      {tab === "overview" ? <Overview result={result} models={models} typeLabel={props.typeLabel} /> : <ModelsTab {...props} />}
    </div>
  );
}

function Overview({ result, models, typeLabel }: { result: AiModelScanResult; models: ListedModel[]; typeLabel: (type: string) => string }) {
  const { t } = useTranslation("modules");
  const sum = result.sources.reduce((total, source) => total + source.total_size, 0);
  const platformItems: ChartItem[] = result.sources.map((source) => ({
    id: source.name,
    label: source.name,
    value: source.total_size,
    valueLabel: formatSize(source.total_size),
    percentLabel: `${(sum > 0 ? (source.total_size / sum) * 100 : 0).toFixed(1)}%`,
    secondaryLabel: t("aiModels.modelCount", { count: source.model_count }),
  }));
  const stats = typeStatistics(models);
  const typeItems: ChartItem[] = typeBars(stats).map((stat) => ({
    id: stat.type,
    label: typeLabel(stat.type),
    value: stat.size,
    valueLabel: formatSize(stat.size),
    secondaryLabel: t("aiModels.modelCount", { count: stat.count }),
  }));
  const uncategorized = result.sources.find((source) => source.name === UNCATEGORIZED);
  return (
    <div className="ai-models__overview">
      {uncategorized && (
        <div className="ai-models__notice">
          <strong>{t("aiModels.uncategorizedTitle")}</strong>
          <span>
            {t("aiModels.uncategorizedDesc", { count: uncategorized.model_count, size: formatSize(uncategorized.total_size) })}
          </span>
        </div>
      )}
      <div className="ai-models__charts">
        <section className="ai-models__chart-card">
          <header>
            <strong>{t("aiModels.platformUsage")}</strong>
            <span>{t("aiModels.sourceCount", { count: result.sources.length })}</span>
          </header>
          <SizeDonutChart
            items={platformItems}
            emptyText={t("aiModels.noData")}
            centerLabel={t("aiModels.totalUsage")}
            centerValue={formatSize(sum)}
          />
        </section>
        <section className="ai-models__chart-card">
          <header>
            <strong>{t("aiModels.typeDistribution")}</strong>
            <span>{t("aiModels.typeCount", { count: stats.length })}</span>
          </header>
          <SizeBarChart items={typeItems} emptyText={t("aiModels.noData")} />
        </section>
      </div>
    </div>
  );
}

function SortButton({ label, sortKey, filters, onFilters }: { label: string; sortKey: "name" | "size"; filters: ModelFilters; onFilters: SummaryProps["onFilters"] }) {
  const { t } = useTranslation("modules");
  const activeSort = filters.sort.startsWith(sortKey);
  const next = nextSort(filters.sort, sortKey);
  const direction = next.endsWith("asc") ? t("aiModels.ascending") : t("aiModels.descending");
  const current = filters.sort.endsWith("asc") ? t("aiModels.ascending") : t("aiModels.descending");
  return (
    <button
      type="button"
      className={`ai-models__sort${activeSort ? " ai-models__sort--active" : ""}`}
      // The name says the order in use; on the button in use the hover text says it too, before
      // the next one, so the two never read as contradicting each other.
      title={activeSort ? t("aiModels.sortToggle", { label, current, direction }) : t("aiModels.sort", { label, direction })}
      // Pressed is the order in use; its direction is read after the name.
      aria-pressed={activeSort}
      onClick={() => onFilters((current) => ({ ...current, sort: nextSort(current.sort, sortKey) }))}
    >
      {t("aiModels.sortBy", { label })}
      {activeSort && (filters.sort.endsWith("asc") ? <ArrowUp size={12} aria-hidden /> : <ArrowDown size={12} aria-hidden />)}
      {activeSort && (
        <span className="visually-hidden">
          {" "}
          {current}
        </span>
      )}
    </button>
  );
}

function ModelsTab(props: SummaryProps) {
  const { result, models, listed, filters, onFilters } = props;
  const { t } = useTranslation("modules");
  const rows = useRovingList({ count: listed.length, label: t("aiModels.modelList") });
  const platformOptions = [{ value: "all", label: t("aiModels.allPlatforms") }, ...result.sources.map((s) => ({ value: s.name, label: s.name }))];
  const types = [{ value: "all", label: t("aiModels.allTypes") }, ...typeOptions(models).map((type) => ({ value: type, label: props.typeLabel(type) }))];
  return (
    <div className="ai-models__list-tab">
      <div className="ai-models__filters">
        <label>
          <span>{t("aiModels.platform")}</span>
          <SelectMenu
            size="sm"
            widthClass="w-36"
            value={filters.platform}
            options={platformOptions}
            onChange={(value) => onFilters((current) => ({ ...current, platform: value }))}
            aria-label={t("aiModels.platform")}
          />
        </label>
        <label>
          <span>{t("aiModels.type")}</span>
          <SelectMenu
            size="sm"
            widthClass="w-32"
            value={filters.type}
            options={types}
            onChange={(value) => onFilters((current) => ({ ...current, type: value }))}
            aria-label={t("aiModels.type")}
          />
        </label>
        <label className="ai-models__keyword">
          <span>{t("aiModels.search")}</span>
          <input
            type="text"
            value={filters.keyword}
            placeholder={t("aiModels.searchPlaceholder")}
            onChange={(event) => {
              const keyword = event.target.value;
              onFilters((current) => ({ ...current, keyword }));
            }}
          />
          {filters.keyword.trim() !== "" && (
            <button type="button" title={t("aiModels.clearSearch")} aria-label={t("aiModels.clearSearch")} onClick={() => onFilters((current) => ({ ...current, keyword: "" }))}>
              <X size={12} aria-hidden />
            </button>
          )}
        </label>
      </div>
      <div className="ai-models__list">
        <header className="ai-models__list-head">
          <strong>{t("aiModels.modelList")}</strong>
          <span data-testid="item-count">{t("aiModels.itemCount", { current: listed.length, count: models.length })}</span>
          <SortButton label={t("aiModels.name")} sortKey="name" filters={filters} onFilters={onFilters} />
          <SortButton label={t("aiModels.size")} sortKey="size" filters={filters} onFilters={onFilters} />
        </header>
        {listed.length > 0 && (
          <div className="ai-models__rows" {...rows.listProps}>
            {listed.map((model, index) => (
              <ModelRow key={`${model.source}:${model.path}:${model.name}`} row={rows.rowProps(index)} model={model} {...props} />
            ))}
          </div>
        )}
        {listed.length === 0 && (
          <EmptyState
            compact
            icon={<Search size={20} aria-hidden />}
            title={
              models.length === 0
                ? t("aiModels.notFoundModel")
                : filters.keyword.trim() !== ""
                  ? t("aiModels.noMatch", { keyword: filters.keyword.trim() })
                  : t("aiModels.noFilterMatch")
            }
            description={models.length === 0 ? t("aiModels.reanalyzeDeep") : t("aiModels.noMatchDesc")}
          />
        )}
      </div>
    </div>
  );
}

function ModelRow({ row, model, deletingPath, typeLabel, onOpenFolder, onSearch, onDelete }: SummaryProps & { row: RovingRowProps; model: ListedModel }) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const { title } = parseModelName(model.name);
  const uncategorized = model.source === UNCATEGORIZED;
  const type = typeLabel(modelType(model.path));
  // A model its store keeps (Ollama's, HuggingFace's) is not offered for deletion: the row says
  // where it is removed instead.
  const kept = keptBy(model);
  // The buttons act on the model, not on the folder its files lie in ("models" for every Ollama model).
  const act = (action: string) => named(action, title, "name");
  return (
    <div
      className="ai-models__row"
      data-path={model.path}
      {...row}
      aria-label={rowName.label(title, uncategorized ? t("aiModels.uncategorized") : model.source, type, formatSize(model.size))}
    >
      <Box size={16} aria-hidden className="ai-models__row-icon" />
      <div className="ai-models__row-text" role="gridcell">
        <span className="ai-models__row-title" title={model.name}>
          {title}
        </span>
        <span className="ai-models__row-meta">
          <span className={`ai-models__chip${uncategorized ? " ai-models__chip--warning" : " ai-models__chip--brand"}`}>
            {uncategorized ? t("aiModels.uncategorized") : model.source}
          </span>
          <span className="ai-models__chip">{type}</span>
          <span className="ai-models__path" title={model.path}>
            {shortenModelPath(model.path)}
          </span>
        </span>
        {kept && (
          <span className="ai-models__row-kept">
            <Info size={12} aria-hidden />
            {t(kept.key, { name: kept.name, interpolation: { escapeValue: false } })}
          </span>
        )}
      </div>
      <span className="ai-models__row-size" role="gridcell">
        {formatSize(model.size)}
      </span>
      <span className="ai-models__row-actions" role="gridcell">
        <button type="button" title={t("aiModels.openFolder")} aria-label={act(t("aiModels.openFolder"))} onClick={() => onOpenFolder(model.path)}>
          <FolderOpen size={14} aria-hidden />
        </button>
        <button type="button" title={t("aiModels.searchModel")} aria-label={act(t("aiModels.searchModel"))} onClick={() => onSearch(model)}>
          <Search size={14} aria-hidden />
        </button>
        <AskAiButton question={buildAskQuestion(model.path, "model")} target={title} targetKind="name" />
        {kept ? (
          <span className="ai-models__delete-spacer" aria-hidden />
        ) : (
          <BusyButton
            className="ai-models__delete"
            title={t("aiModels.deleteModel")}
            aria-label={act(t("aiModels.deleteModel"))}
            busy={deletingPath === model.path}
            disabled={deletingPath !== null}
            onClick={() => onDelete(model)}
          >
            {deletingPath === model.path ? <LoaderCircle size={14} className="spin" aria-hidden /> : <Trash2 size={14} aria-hidden />}
          </BusyButton>
        )}
      </span>
    </div>
  );
}
