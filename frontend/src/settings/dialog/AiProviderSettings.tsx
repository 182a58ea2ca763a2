import { CircleAlert, CircleCheck, Loader2, Plus, Sparkles } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { notifyAiConfigChanged, subscribeAiConfigChanged } from "../../assistant/aiConfigEvents";
import {
  clearAiProfileKey,
  deleteAiProfile,
  getAiConfig,
  listAiProviders,
  openInFolder,
  pickFolderDialog,
  saveAiProfile,
  setActiveAiProfile,
  setAiDataDir,
  testAiConnection,
} from "../../commands";
import type { AiConfigView, AiProfileView, ProviderPreset } from "../../commands/types";
import { BusyButton } from "../../components/BusyButton";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { SettingRow, SwitchInput, TextInput } from "../../components/inputs";
import { SelectMenu } from "../../components/SelectMenu";
import { useToast } from "../../components/ToastProvider";
import { useSettings } from "../SettingsProvider";
import {
  activeProfile,
  findPreset,
  formForNewProfile,
  formFromProfile,
  isFormDirty,
  modelChoices,
  normalizeEffort,
  presetsInLanguage,
  profileInput,
  profileLabel,
  reasoningEfforts,
  switchProvider,
  type AiProfileForm,
} from "./aiProviderModel";
import { SettingsSection } from "./GeneralSettingsPanel";
import { errorText } from "../../utils/errorText";
import { useBackendText } from "../../i18n/backendText";
import "./AiProviderSettings.css";

export function AiProviderSettings() {
  const { t } = useTranslation("settings");
  const backendText = useBackendText();
  const { settings, updateSettings } = useSettings();
  const { showToast } = useToast();
  const [storedPresets, setPresets] = useState<ProviderPreset[]>([]);
  // A stored profile keeps the name it was saved with; only the presets follow the language.
  const presets = useMemo(() => presetsInLanguage(storedPresets, t), [storedPresets, t]);
  const [config, setConfig] = useState<AiConfigView | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<AiProfileForm>(() => formFromProfile(null, []));
  const [pending, setPending] = useState<(() => void) | null>(null);
  const [deleting, setDeleting] = useState<AiProfileView | null>(null);
  // The confirmation keeps naming the profile while it fades out.
  const deletingLabel = useRef("");

  // Callbacks that outlive a render (command answers, the notification) read these.
  const presetsRef = useRef(presets);
  presetsRef.current = presets;
  const formOpenRef = useRef(formOpen);
  formOpenRef.current = formOpen;
  const formRef = useRef(form);
  formRef.current = form;
  // Our own announcements need no re-read: the answer in hand is already the new configuration.
  const announcing = useRef(false);
  const panelRef = useRef<HTMLDivElement>(null);
  // Where the focus goes once the next render has removed the button that held it.
  const focusAfterRender = useRef<((panel: HTMLElement) => HTMLElement | null | undefined) | null>(null);
  // In the commit that removed it, before paint: the focus never rests on the page meanwhile.
  useLayoutEffect(() => {
    const find = focusAfterRender.current;
    focusAfterRender.current = null;
    if (find && panelRef.current) find(panelRef.current)?.focus();
  });
  /** The closed form's place: the profile it showed in the list (else the list's add button). */
  const focusProfile = (id: string | undefined) => {
    focusAfterRender.current = (panel) =>
      [...panel.querySelectorAll<HTMLElement>(".ai-profile")].find((row) => row.dataset.profileId === id)?.querySelector<HTMLElement>(".ai-profile__main") ??
      panel.querySelector<HTMLElement>(".ai-profiles__add");
  };

  const announce = useCallback(() => {
    announcing.current = true;
    try {
      notifyAiConfigChanged();
    } finally {
      announcing.current = false;
    }
  }, []);

  const applyConfig = useCallback(
    (next: AiConfigView) => {
      setConfig(next);
      setForm(formFromProfile(activeProfile(next), presetsRef.current));
      setError("");
      announce();
    },
    [announce],
  );

  useEffect(() => {
    // A load that ends after the tab closed must not touch it.
    let live = true;
    Promise.all([listAiProviders(), getAiConfig()])
      .then(([nextPresets, nextConfig]) => {
        if (!live) return;
        presetsRef.current = presetsInLanguage(nextPresets, t);
        setPresets(nextPresets);
        setConfig(nextConfig);
        const active = activeProfile(nextConfig);
        setForm(formFromProfile(active, nextPresets));
        if (active && active.hasApiKey && active.models.length === 0) {
          // Quietly fill the model menu; a failure here is the user's to find when they fetch.
          testAiConnection().then(
            (models) => {
              if (!live || models.length === 0) return;
              setForm((current) =>
                current.editingId === active.id
                  ? { ...current, models, model: current.model.trim() === "" ? models[0] : current.model }
                  : current,
              );
            },
            () => undefined,
          );
        }
      })
      .catch((reason: unknown) => live && setError(errorText(reason)))
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);

  useEffect(
    () =>
      subscribeAiConfigChanged(() => {
        if (announcing.current) return;
        getAiConfig().then(
          (next) => {
            setConfig(next);
            // An open form keeps what the user typed. A closed one holds nothing typed, so it follows
            // the active profile whole: following only its id would let "编辑" show another
            // profile's name and endpoint under this id.
            if (!formOpenRef.current) setForm(formFromProfile(activeProfile(next), presetsRef.current));
          },
          (reason: unknown) => console.error("同步 AI 配置失败:", reason),
        );
      }),
    [],
  );

  const guarded = (action: () => void) => {
    if (isFormDirty(formRef.current, config, presets)) setPending(() => action);
    else action();
  };

  const activate = async (profile: AiProfileView): Promise<boolean> => {
    if (profile.id === formRef.current.editingId) return true;
    try {
      applyConfig(await setActiveAiProfile(profile.id));
      return true;
    } catch (reason) {
      setError(errorText(reason));
      return false;
    }
  };

  const edit = async (profile: AiProfileView) => {
    if (await activate(profile)) setFormOpen(true);
  };

  const confirmDelete = async () => {
    const profile = deleting;
    setDeleting(null);
    if (!profile) return;
    try {
      applyConfig(await deleteAiProfile(profile.id));
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  const addProfile = () => {
    setForm((current) => formForNewProfile(presetsRef.current, current));
    setError("");
    setFormOpen(true);
  };

  /** Stores the form; the saved profile becomes the one edited, and the typed key leaves the page. */
  const persist = async () => {
    await saveAiProfile(profileInput(formRef.current));
    const next = await getAiConfig();
    setConfig(next);
    setForm((current) => ({ ...current, editingId: next.activeProfileId, apiKey: "" }));
    announce();
    return next;
  };

  const save = async () => {
    setSaving(true);
    setError("");
    try {
      const next = await persist();
      setFormOpen(false);
      focusProfile(next.activeProfileId);
      showToast({ type: "success", title: t("aiAssistant.saved") });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  const fetchModels = async () => {
    setTesting(true);
    setError("");
    try {
      const saved = await persist();
      const models = await testAiConnection();
      // The back end stored the list with the profile; keep our copy of the configuration in step.
      setConfig({
        ...saved,
        profiles: saved.profiles.map((profile) => (profile.id === saved.activeProfileId ? { ...profile, models } : profile)),
      });
      setForm((current) => ({ ...current, models, model: current.model.trim() === "" ? (models[0] ?? "") : current.model }));
      showToast({ type: "success", title: t("aiAssistant.testOk"), description: t("aiAssistant.testOkDesc", { count: models.length }) });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setTesting(false);
    }
  };

  const cancel = () => {
    if (config) applyConfig(config);
    setFormOpen(false);
    focusProfile(activeProfile(config)?.id);
  };

  const removeKey = async () => {
    const id = formRef.current.editingId;
    if (!id) return;
    setSaving(true);
    try {
      applyConfig(await clearAiProfileKey(id));
      setForm((current) => ({ ...current, apiKey: "" }));
      // The button leaves with the saved key; the key's field is where the user goes on.
      focusAfterRender.current = (panel) => panel.querySelector<HTMLElement>('.ai-form input[type="password"]');
      showToast({ type: "success", title: t("aiAssistant.removeKeyDone") });
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  const openDataDir = () => {
    const folder = config?.resolvedDataDir ?? "";
    if (!folder) return;
    openInFolder(folder).catch((reason: unknown) => setError(errorText(reason)));
  };

  const changeDataDir = async (pick: boolean) => {
    try {
      const folder = pick ? await pickFolderDialog() : "";
      if (folder === null) return;
      applyConfig(await setAiDataDir(folder));
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  if (deleting) deletingLabel.current = profileLabel(deleting, presets) ?? t("aiAssistant.profileUnnamed");
  const preset = findPreset(presets, form.providerId);
  const editedProfile = form.editingId ? config?.profiles.find((profile) => profile.id === form.editingId) : undefined;
  const update = (change: Partial<AiProfileForm>) => setForm((current) => ({ ...current, ...change }));

  const keyDescription = editedProfile?.hasApiKey
    ? t("aiAssistant.apiKeySaved", { masked: editedProfile.apiKeyMasked })
    : preset?.local
      ? t("aiAssistant.apiKeyOptionalDesc")
      : t("aiAssistant.apiKeyDesc");
  const keyPlaceholder = editedProfile?.hasApiKey ? t("aiAssistant.apiKeyKeep") : preset?.local ? t("aiAssistant.apiKeyOptionalHint") : "sk-...";
  const choices = modelChoices(form.models, form.model);

  return (
    <div ref={panelRef} className="settings-panel ai-settings">
      <SettingsSection title={t("aiAssistant.section")} icon={<Sparkles className="settings-section__icon" aria-hidden />}>
        <div className="ai-settings__block">
          <SettingRow title={t("aiAssistant.enableEntry")} description={t("aiAssistant.enableEntryDesc")}>
            <SwitchInput
              checked={settings.aiAssistantEnabled}
              aria-label={t("aiAssistant.enableEntry")}
              onChange={(checked) => updateSettings({ aiAssistantEnabled: checked })}
            />
          </SettingRow>
        </div>

        <div className="ai-settings__block">
          {!loaded ? (
            <p className="ai-settings__loading">
              <Loader2 className="ai-settings__spin" size={14} aria-hidden />
              {t("aiAssistant.loading")}
            </p>
          ) : (
            <ul className="ai-profiles">
              {config?.profiles.map((profile) => {
                const active = profile.id === activeProfile(config)?.id;
                return (
                  <li key={profile.id} className={`ai-profile${active ? " ai-profile--active" : ""}`} data-profile-id={profile.id}>
                    <button
                      type="button"
                      className="ai-profile__main"
                      aria-pressed={active}
                      onClick={() => {
                        if (profile.id !== form.editingId) guarded(() => void activate(profile));
                      }}
                    >
                      <span
                        className={`ai-profile__dot${profile.hasApiKey ? " ai-profile__dot--ready" : ""}`}
                        role="img"
                        title={profile.hasApiKey ? t("aiAssistant.profileReady") : t("aiAssistant.profileNoKey")}
                        aria-label={profile.hasApiKey ? t("aiAssistant.profileReady") : t("aiAssistant.profileNoKey")}
                      />
                      <span className="ai-profile__label">{profileLabel(profile, presets) ?? t("aiAssistant.profileUnnamed")}</span>
                      {profile.model && <span className="ai-profile__model"> · {profile.model}</span>}
                    </button>
                    <button type="button" className="settings-button ai-profile__action" onClick={() => void edit(profile)}>
                      {t("aiAssistant.profileEdit")}
                    </button>
                    <button
                      type="button"
                      className="settings-button ai-profile__action ai-profile__action--danger"
                      onClick={() => guarded(() => setDeleting(profile))}
                    >
                      {t("aiAssistant.profileDelete")}
                    </button>
                  </li>
                );
              })}
              <li>
                <button type="button" className="ai-profiles__add" onClick={() => guarded(addProfile)}>
                  <Plus size={14} aria-hidden />
                  {t("aiAssistant.profileAdd")}
                </button>
              </li>
            </ul>
          )}

          {formOpen && (
            <div className="ai-form" data-editing={form.editingId || "new"}>
              <SettingRow title={t("aiAssistant.profileName")} description={t("aiAssistant.profileNameDesc")}>
                <TextInput
                  value={form.name}
                  placeholder={preset?.name}
                  aria-label={t("aiAssistant.profileName")}
                  onChange={(name) => update({ name })}
                />
              </SettingRow>
              <SettingRow title={t("aiAssistant.provider")} description={t("aiAssistant.providerDesc")}>
                <SelectMenu
                  value={form.providerId}
                  widthClass="w-64"
                  aria-label={t("aiAssistant.provider")}
                  options={presets.map((entry) => ({ value: entry.id, label: entry.name }))}
                  onChange={(providerId) => {
                    setForm((current) => switchProvider(current, presetsRef.current, providerId));
                    setError("");
                  }}
                />
              </SettingRow>
              <SettingRow title={t("aiAssistant.baseUrl")} description={t("aiAssistant.baseUrlDesc")}>
                <TextInput value={form.baseUrl} aria-label={t("aiAssistant.baseUrl")} onChange={(baseUrl) => update({ baseUrl })} />
              </SettingRow>
              <SettingRow title={t("aiAssistant.apiKey")} description={keyDescription}>
                <TextInput
                  password
                  value={form.apiKey}
                  placeholder={keyPlaceholder}
                  aria-label={t("aiAssistant.apiKey")}
                  onChange={(apiKey) => update({ apiKey })}
                />
                {editedProfile?.hasApiKey && (
                  <BusyButton className="settings-button ai-form__remove-key" busy={saving} onClick={() => void removeKey()}>
                    {t("aiAssistant.removeKey")}
                  </BusyButton>
                )}
              </SettingRow>
              <SettingRow title={t("aiAssistant.model")} description={t("aiAssistant.modelDesc")}>
                {form.models.length > 0 ? (
                  <SelectMenu
                    searchable
                    value={form.model}
                    widthClass="w-64"
                    aria-label={t("aiAssistant.model")}
                    searchPlaceholder={t("aiAssistant.modelSearch")}
                    emptyText={t("aiAssistant.modelNoMatch")}
                    options={choices.map((model) => ({ value: model, label: model }))}
                    onChange={(model) => update({ model })}
                  />
                ) : (
                  <TextInput
                    value={form.model}
                    placeholder={preset?.defaultModel || "model-name"}
                    aria-label={t("aiAssistant.model")}
                    onChange={(model) => update({ model })}
                  />
                )}
              </SettingRow>
              <SettingRow title={t("aiAssistant.reasoningEffort")} description={t("aiAssistant.reasoningEffortDesc")}>
                <SelectMenu
                  value={form.reasoningEffort}
                  widthClass="w-64"
                  aria-label={t("aiAssistant.reasoningEffort")}
                  options={reasoningEfforts.map((effort) => ({ value: effort, label: effort || t("aiAssistant.reasoningDefault") }))}
                  onChange={(effort) => update({ reasoningEffort: normalizeEffort(effort) })}
                />
              </SettingRow>
              <div className="ai-form__footer">
                {preset?.local ? (
                  <span className="ai-form__privacy ai-form__privacy--local">
                    <CircleCheck size={14} aria-hidden />
                    {t("aiAssistant.localHint")}
                  </span>
                ) : (
                  <span className="ai-form__privacy">{t("aiAssistant.remoteHint")}</span>
                )}
                <div className="settings-buttons">
                  <button type="button" className="settings-button" onClick={cancel}>
                    {t("aiAssistant.profileCancel")}
                  </button>
                  <BusyButton
                    className="settings-button settings-button--outline-brand"
                    busy={testing}
                    disabled={saving}
                    onClick={() => void fetchModels()}
                  >
                    {testing && <Loader2 className="ai-settings__spin" size={13} aria-hidden />}
                    {testing ? t("aiAssistant.testing") : t("aiAssistant.test")}
                  </BusyButton>
                  <BusyButton className="settings-button settings-button--brand" busy={saving} disabled={testing} onClick={() => void save()}>
                    {saving && <Loader2 className="ai-settings__spin" size={13} aria-hidden />}
                    {t("aiAssistant.save")}
                  </BusyButton>
                </div>
              </div>
            </div>
          )}

          {error && (
            <div className="ai-settings__error" role="alert">
              <CircleAlert size={15} aria-hidden />
              <span>{backendText(error)}</span>
            </div>
          )}
        </div>
      </SettingsSection>

      <div className="settings-block ai-settings__block ai-data-dir">
        <div>
          <SettingRow title={t("aiAssistant.dataDir")} description={t("aiAssistant.dataDirDesc")}>
            <span className="ai-data-dir__path" title={config?.resolvedDataDir || undefined}>
              {config ? config.resolvedDataDir : t("aiAssistant.dataDirDefault")}
            </span>
          </SettingRow>
          <div className="settings-buttons ai-data-dir__buttons">
            <button type="button" className="settings-button" onClick={openDataDir}>
              {t("aiAssistant.dataDirOpen")}
            </button>
            <button type="button" className="settings-button" onClick={() => void changeDataDir(true)}>
              {t("aiAssistant.dataDirPick")}
            </button>
            {config?.dataDir && (
              <button type="button" className="settings-button" onClick={() => void changeDataDir(false)}>
                {t("aiAssistant.dataDirReset")}
              </button>
            )}
          </div>
          {config?.dataDirRefusal && (
            <div className="ai-settings__error" role="status" data-notice="ai-data-dir-refused">
              <CircleAlert size={15} aria-hidden />
              <span>
                {t("aiAssistant.dataDirRefused", {
                  folder: config.dataDir.trim(),
                  reason: t(`dataDir.refusal.${config.dataDirRefusal}`),
                })}
              </span>
            </div>
          )}
        </div>
      </div>

      <p className="ai-settings__note">{t("aiAssistant.privacyNote")}</p>

      <ConfirmDialog
        isOpen={pending !== null}
        title={t("aiAssistant.unsavedTitle")}
        description={t("aiAssistant.unsavedDesc")}
        confirmText={t("aiAssistant.unsavedDiscard")}
        onConfirm={() => {
          const action = pending;
          setPending(null);
          action?.();
        }}
        onCancel={() => setPending(null)}
      />
      <ConfirmDialog
        isOpen={deleting !== null}
        isDanger
        title={t("aiAssistant.deleteTitle")}
        description={t("aiAssistant.deleteDesc", { name: deletingLabel.current })}
        confirmText={t("aiAssistant.profileDelete")}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
