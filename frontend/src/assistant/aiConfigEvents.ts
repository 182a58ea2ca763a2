// Lets the assistant panel and the AI settings tab tell each other that the AI configuration changed.
type AiConfigListener = () => void;

const listeners = new Set<AiConfigListener>();

export function subscribeAiConfigChanged(listener: AiConfigListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function notifyAiConfigChanged(): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error("AI 配置变更通知处理失败:", error);
    }
  }
}
