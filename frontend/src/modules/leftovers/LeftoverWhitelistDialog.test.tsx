// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { LeftoverWhitelistDialog } from "./LeftoverWhitelistDialog";

afterEach(async () => {
  cleanup();
  await i18n.changeLanguage("zh");
});

// The lists' form of a local time ("2026/12/16 00:27"), the same in every language.
const pad = (value: number) => String(value).padStart(2, "0");
const listed = (date: Date) =>
  `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;

describe("LeftoverWhitelistDialog", () => {
  const added = new Date(Date.UTC(2026, 11, 16, 5, 57, 54));
  it.each([
    ["zh", "添加时间："],
    ["zh-TW", "新增時間："],
    ["en", "Added: "],
    ["ja", "追加日時："],
  ])("shows when an entry was added as the lists show a time, in %s", async (language, prefix) => {
    await i18n.changeLanguage(language);
    render(
      <LeftoverWhitelistDialog
        isOpen
        entries={[{ path: "C:\\Users\\u\\AppData\\Local\\Old", addedAt: "2026-12-16T05:57:54.250+00:00" }]}
        error=""
        updating={false}
        onRemove={() => undefined}
        onOpenFolder={() => undefined}
        onClose={() => undefined}
      />,
    );
    expect(document.querySelector(".leftovers-whitelist__time")?.textContent).toBe(prefix + listed(added));
  });
});
