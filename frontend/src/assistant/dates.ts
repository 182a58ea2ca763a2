// Local calendar dates of the history files and the day labels of the chat.

import i18n from "../i18n";

const pad = (value: number) => String(value).padStart(2, "0");

/** The local calendar date as "YYYY-MM-DD"; today when no date is given. */
export function localDateString(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** Moves a "YYYY-MM-DD" date by whole days on the local calendar; a missing month or day counts as 1. */
export function shiftLocalDate(text: string, days: number): string {
  const [year, month, day] = text.split("-").map((part) => Number(part));
  const date = new Date(year, (month || 1) - 1, day || 1);
  date.setDate(date.getDate() + days);
  return localDateString(date);
}

/** The day separator label of a message time: short month and day, the year when it is not this year. */
export function formatMessageDay(at: unknown, now: Date = new Date()): string {
  if (typeof at !== "number" || !Number.isFinite(at) || at <= 0) return "";
  const date = new Date(at);
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return new Intl.DateTimeFormat(i18n.language || "zh", options).format(date);
}
