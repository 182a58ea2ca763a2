import { HardDrive } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import type { PhysicalDiskInfo } from "../../commands/types";
import { formatSize } from "../../utils/format";
import { DiskHealthBadge } from "./DiskHealthBadge";
import { maskSerialNumber } from "./diskInfoStore";

const mediaKeys: Record<string, string> = {
  SSD: "diskInfo.media.ssd",
  HDD: "diskInfo.media.hdd",
  SCM: "diskInfo.media.scm",
};

function clampPercent(value: number): number {
  return Math.min(100, Math.max(0, value));
}

export function DiskCard({ disk }: { disk: PhysicalDiskInfo }) {
  const { t } = useTranslation("settings");
  const backendText = useBackendText();
  const title =
    disk.model || (disk.number === null ? t("diskInfo.unnamedDisk") : t("diskInfo.diskNumber", { number: disk.number }));
  const media = mediaKeys[disk.media_type]
    ? t(mediaKeys[disk.media_type])
    : backendText(disk.media_type) || t("diskInfo.unknownMedia");
  const summary = [
    disk.drive_letters.length > 0 ? disk.drive_letters.join(" / ") : t("diskInfo.unassignedDrive"),
    media,
    backendText(disk.bus_type) || t("diskInfo.unknownBus"),
  ].join(" · ");
  const capacity = disk.size > 0 ? disk.size : disk.volumes.reduce((sum, volume) => sum + volume.total_space, 0);
  const notProvided = t("diskInfo.notProvided");
  const tiles: { label: string; value: string; title?: string }[] = [
    { label: t("diskInfo.capacity"), value: formatSize(capacity) },
    { label: t("diskInfo.mediaLabel"), value: media },
    { label: t("diskInfo.bus"), value: backendText(disk.bus_type) || t("diskInfo.unknown") },
    {
      label: t("diskInfo.operationalStatus"),
      value: backendText(disk.operational_status) || t("diskInfo.unknown"),
      title: disk.operational_status,
    },
    { label: t("diskInfo.firmware"), value: disk.firmware_version || notProvided },
    {
      label: t("diskInfo.serial"),
      value: maskSerialNumber(disk.serial_number, notProvided),
      title: disk.serial_number || notProvided,
    },
    {
      label: t("diskInfo.diskNumberLabel"),
      value: disk.number === null ? t("diskInfo.unknown") : t("diskInfo.diskNumber", { number: disk.number }),
    },
    { label: t("diskInfo.volumeCount"), value: `${disk.drive_letters.length} ${t("diskInfo.unit")}` },
  ];

  return (
    <article className="disk-card glass-list glass-block">
      <header className="disk-card__head">
        <span className="disk-card__tile" aria-hidden>
          <HardDrive size={18} />
        </span>
        <h3 className="disk-card__title" title={title}>
          {title}
        </h3>
        <DiskHealthBadge status={disk.health_status} />
      </header>
      <p className="disk-card__summary" title={summary}>
        {summary}
      </p>
      <dl className="disk-card__tiles">
        {tiles.map((tile) => (
          <div key={tile.label} className="disk-card__fact">
            <dt>{tile.label}</dt>
            <dd title={tile.title ?? tile.value}>{tile.value}</dd>
          </div>
        ))}
      </dl>
      {disk.volumes.length > 0 && (
        <div className="disk-card__volumes">
          <h4>{t("diskInfo.volumes")}</h4>
          {disk.volumes.map((volume, index) => {
            const name = volume.volume_name ? `${volume.drive_letter} · ${volume.volume_name}` : volume.drive_letter;
            const percent = clampPercent(volume.usage_percent);
            return (
              <div key={`${volume.drive_letter}-${index}`} className="disk-card__volume">
                <div className="disk-card__volume-line">
                  <span className="disk-card__volume-name" title={name}>
                    {name}
                  </span>
                  <span className="disk-card__volume-free">
                    {formatSize(volume.free_space)} {t("diskInfo.available")}
                  </span>
                </div>
                <div className="disk-card__volume-usage">
                  <span className="disk-card__bar" aria-hidden>
                    <span className="disk-card__bar-fill" style={{ width: `${percent}%` }} />
                  </span>
                  <span className="disk-card__percent">{percent.toFixed(1)}%</span>
                </div>
              </div>
            );
          })}
        </div>
      )}
    </article>
  );
}
