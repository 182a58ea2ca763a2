import { CircleCheck, CircleX, Info, TriangleAlert, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import "./ToastProvider.css";

export type ToastType = "success" | "error" | "warning" | "info";

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  description?: string;
  /** Entries set apart under the description, one a list item: the files of a partial failure. */
  items?: string[];
  /** Milliseconds; 0 or less keeps the toast until it is closed. */
  duration?: number;
  /** Shown but not said: the module card's region says the same event with its figures. */
  quiet?: boolean;
}

export type ToastInput = Omit<Toast, "id">;

interface ToastContextValue {
  toasts: Toast[];
  showToast: (toast: ToastInput) => string;
  hideToast: (id: string) => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

const DEFAULT_DURATION = 4000;

/** The random part tells apart toasts created in the same millisecond. */
export function makeToastId(now = Date.now()): string {
  let random = "";
  while (random.length < 7) random += Math.random().toString(36).slice(2);
  return `toast-${now}-${random.slice(0, 7)}`;
}

const icons = { success: CircleCheck, error: CircleX, warning: TriangleAlert, info: Info };

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  // Pending hide timers end with the provider, so none fires into an unmounted tree.
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) window.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const hideToast = useCallback((id: string) => {
    setToasts((current) => (current.some((toast) => toast.id === id) ? current.filter((toast) => toast.id !== id) : current));
  }, []);

  const showToast = useCallback(
    (input: ToastInput) => {
      const toast: Toast = { ...input, id: makeToastId() };
      setToasts((current) => [...current, toast]);
      const duration = input.duration ?? DEFAULT_DURATION;
      // The timer removes exactly this id; an early close makes it a no-op.
      if (duration > 0) {
        const timer = window.setTimeout(() => {
          timers.current.delete(timer);
          hideToast(toast.id);
        }, duration);
        timers.current.add(timer);
      }
      return toast.id;
    },
    [hideToast],
  );

  // A back-end sentence that no view caught would otherwise vanish; the user still sees it.
  const { t } = useTranslation("common");
  useEffect(() => {
    const onUnhandled = (event: PromiseRejectionEvent) => {
      if (typeof event.reason !== "string") return;
      console.error("未处理的操作失败:", event.reason);
      showToast({ type: "error", title: t("operationFailed"), description: event.reason, duration: 7000 });
    };
    window.addEventListener("unhandledrejection", onUnhandled);
    return () => window.removeEventListener("unhandledrejection", onUnhandled);
  }, [showToast, t]);

  const value = useMemo(() => ({ toasts, showToast, hideToast }), [toasts, showToast, hideToast]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <ToastStack toasts={toasts} onClose={hideToast} />
    </ToastContext.Provider>
  );
}

interface ToastStackProps {
  toasts: Toast[];
  onClose: (id: string) => void;
}

function ToastStack({ toasts, onClose }: ToastStackProps) {
  // Always on the page, empty or not: a region added together with its first toast may not be
  // read. It says each toast as it comes; an error says itself as an alert. A quiet toast is
  // shown beside it, outside the region.
  return (
    <div className="toast-stack">
      <div className="toast-stack__said" aria-live="polite">
        {toasts
          .filter((toast) => !toast.quiet)
          .map((toast) => (
            <ToastView key={toast.id} toast={toast} onClose={onClose} />
          ))}
      </div>
      <div className="toast-stack__quiet">
        {toasts
          .filter((toast) => toast.quiet)
          .map((toast) => (
            <ToastView key={toast.id} toast={toast} onClose={onClose} />
          ))}
      </div>
    </div>
  );
}

function ToastView({ toast, onClose }: { toast: Toast; onClose: (id: string) => void }) {
  const { t } = useTranslation("common");
  const Icon = icons[toast.type];
  return (
    <div className={`toast toast--${toast.type}`} role={toast.type === "error" && !toast.quiet ? "alert" : undefined}>
      <Icon className="toast__icon" size={18} aria-hidden />
      <div className="toast__text">
        <p className="toast__title">{toast.title}</p>
        {toast.description && <p className="toast__description">{toast.description}</p>}
        {toast.items && toast.items.length > 0 && (
          <ul className="toast__items">
            {toast.items.map((item, index) => (
              <li key={index}>{item}</li>
            ))}
          </ul>
        )}
      </div>
      <button type="button" className="toast__close" aria-label={t("close")} onClick={() => onClose(toast.id)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error("useToast must be used within a ToastProvider");
  return value;
}
