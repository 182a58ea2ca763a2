import { CircleAlert, CircleCheck, ShieldAlert, ShieldQuestion } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { DiskHealthStatus } from "../../commands/types";

const badges = {
  Healthy: { key: "diskInfo.health.healthy", Icon: CircleCheck, modifier: "healthy" },
  Warning: { key: "diskInfo.health.warning", Icon: CircleAlert, modifier: "warning" },
  Unhealthy: { key: "diskInfo.health.unhealthy", Icon: ShieldAlert, modifier: "unhealthy" },
  Unknown: { key: "diskInfo.health.unknown", Icon: ShieldQuestion, modifier: "unknown" },
} as const;

export function DiskHealthBadge({ status }: { status: DiskHealthStatus }) {
  const { t } = useTranslation("settings");
  const { key, Icon, modifier } = badges[status] ?? badges.Unknown;
  return (
    <span className={`disk-health-badge disk-health-badge--${modifier}`}>
      <Icon aria-hidden className="disk-health-badge__icon" />
      {t(key)}
    </span>
  );
}
