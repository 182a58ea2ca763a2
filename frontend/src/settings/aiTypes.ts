// The AI assistant's configuration records as the settings tab reads them. The shared command
// wrappers type them loosely; these narrow what the back end answers.
export type ReasoningEffort = "" | "low" | "medium" | "high";

export interface ProviderPresetView {
  id: string;
  name: string;
  protocol: "openAi" | "anthropic";
  /** The provider's default endpoint; empty for the custom provider. */
  baseUrl: string;
  defaultModel: string;
  /** Served on the user's own machine. */
  local: boolean;
}

export interface AiProfileView {
  id: string;
  name: string;
  providerId: string;
  baseUrl: string;
  model: string;
  /** The stored key masked; empty when there is none. The plain key never comes back. */
  apiKeyMasked: string;
  hasApiKey: boolean;
  models: string[];
  modelsFetchedAt: number;
  reasoningEffort: string;
}

export interface AiConfigViewRecord {
  activeProfileId: string;
  profiles: AiProfileView[];
  /** As configured; empty means the default folder. */
  dataDir: string;
  /** The folder in use. */
  resolvedDataDir: string;
}

/** What save_ai_profile takes: an empty id adds a profile, an empty key keeps the stored one. */
export interface AiProfileInput {
  id: string;
  name: string;
  providerId: string;
  baseUrl: string;
  model: string;
  apiKey: string;
  reasoningEffort: ReasoningEffort;
}
