// The AI settings tab's form rules, kept apart from the component so they can be tested alone.
import type { AiConfigView, AiProfile, AiProfileView, ProviderPreset, ReasoningEffort } from "../../commands/types";

export const DEFAULT_PROVIDER_ID = "deepseek";
export const reasoningEfforts: ReasoningEffort[] = ["", "low", "medium", "high"];

export interface AiProfileForm {
  /** The profile being edited; empty for a profile that exists only in the form. */
  editingId: string;
  name: string;
  providerId: string;
  baseUrl: string;
  model: string;
  /** Only what the user typed: the back end never sends a key back. */
  apiKey: string;
  reasoningEffort: ReasoningEffort;
  /** The models the model menu offers. */
  models: string[];
}

// The presets whose names are generic words rather than a brand: shown in the page's language.
const genericPresetNames: Record<string, string> = {
  ollama: "settings:aiAssistant.presetOllama",
  custom: "settings:aiAssistant.presetCustom",
};

/** The back end's presets with the generic names in the page's language; a brand keeps its name. */
export function presetsInLanguage(presets: ProviderPreset[], t: (key: string) => string): ProviderPreset[] {
  return presets.map((preset) => (preset.id in genericPresetNames ? { ...preset, name: t(genericPresetNames[preset.id]) } : preset));
}

export function findPreset(presets: ProviderPreset[], providerId: string): ProviderPreset | undefined {
  return presets.find((preset) => preset.id === providerId);
}

/** The profile named active, else the first one. */
export function activeProfile(config: AiConfigView | null): AiProfileView | null {
  if (!config) return null;
  return config.profiles.find((profile) => profile.id === config.activeProfileId) ?? config.profiles[0] ?? null;
}

export function normalizeEffort(value: string): ReasoningEffort {
  return (reasoningEfforts as string[]).includes(value) ? (value as ReasoningEffort) : "";
}

/** The form as a stored profile fills it (an empty form for no profile). */
export function formFromProfile(profile: AiProfileView | null, presets: ProviderPreset[]): AiProfileForm {
  const providerId = profile?.providerId || DEFAULT_PROVIDER_ID;
  return {
    editingId: profile?.id ?? "",
    name: profile?.name ?? "",
    providerId,
    baseUrl: profile?.baseUrl || findPreset(presets, providerId)?.baseUrl || "",
    model: profile?.model ?? "",
    apiKey: "",
    reasoningEffort: normalizeEffort(profile?.reasoningEffort ?? ""),
    models: profile?.models ?? [],
  };
}

/** A form for a profile not stored yet, from the default preset; the reasoning effort stays. */
export function formForNewProfile(presets: ProviderPreset[], current: AiProfileForm): AiProfileForm {
  const preset = findPreset(presets, DEFAULT_PROVIDER_ID) ?? presets[0];
  return {
    editingId: "",
    name: preset?.name ?? "",
    providerId: preset?.id ?? DEFAULT_PROVIDER_ID,
    baseUrl: preset?.baseUrl ?? "",
    model: preset?.defaultModel ?? "",
    apiKey: "",
    reasoningEffort: current.reasoningEffort,
    models: [],
  };
}

/**
 * Choosing another provider takes its endpoint and default model; the name follows only while it
 * is blank or still the previous provider's name, so a name the user chose stays.
 */
export function switchProvider(form: AiProfileForm, presets: ProviderPreset[], providerId: string): AiProfileForm {
  const previous = findPreset(presets, form.providerId);
  const next = findPreset(presets, providerId);
  const nameFollows = form.name.trim() === "" || (previous !== undefined && form.name === previous.name);
  return {
    ...form,
    providerId,
    baseUrl: next?.baseUrl ?? "",
    model: next?.defaultModel ?? "",
    name: nameFollows ? (next?.name ?? form.name) : form.name,
    models: [],
  };
}

/**
 * A typed key always counts as a change; otherwise only an existing profile can differ, field by
 * field from what it fills the form with (so a profile stored without an endpoint, shown with its
 * provider's default, is not dirty until the user changes something).
 */
export function isFormDirty(form: AiProfileForm, config: AiConfigView | null, presets: ProviderPreset[]): boolean {
  if (form.apiKey.trim() !== "") return true;
  if (form.editingId === "") return false;
  const stored = config?.profiles.find((profile) => profile.id === form.editingId);
  if (!stored) return false;
  const filled = formFromProfile(stored, presets);
  return (
    form.name.trim() !== filled.name.trim() ||
    form.providerId !== filled.providerId ||
    form.baseUrl !== filled.baseUrl ||
    form.model !== filled.model ||
    form.reasoningEffort !== filled.reasoningEffort
  );
}

/** The row label: the name, else the provider's name, else its id; null asks for the "unnamed" text. */
export function profileLabel(profile: AiProfileView, presets: ProviderPreset[]): string | null {
  return profile.name.trim() || findPreset(presets, profile.providerId)?.name || profile.providerId || null;
}

/** The fetched models, with a model typed by hand that the list lacks put first. */
export function modelChoices(models: string[], model: string): string[] {
  return model.trim() !== "" && !models.includes(model) ? [model, ...models] : models;
}

export function profileInput(form: AiProfileForm): AiProfile {
  return {
    id: form.editingId,
    name: form.name.trim(),
    providerId: form.providerId,
    baseUrl: form.baseUrl,
    model: form.model,
    apiKey: form.apiKey,
    reasoningEffort: form.reasoningEffort,
  };
}
