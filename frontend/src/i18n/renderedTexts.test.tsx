// @vitest-environment jsdom
// Texts as the views put them together: counts with their nouns, in every language.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import i18n from "./index";
import { ModuleCard } from "../components/ModuleCard";
import { JunkCategoryCard } from "../modules/junk-clean/JunkCategoryCard";
import { category, file } from "../modules/junk-clean/testData";

afterEach(async () => {
  cleanup();
  await act(async () => void (await i18n.changeLanguage("zh")));
});

async function inLanguage(language: string) {
  await act(async () => void (await i18n.changeLanguage(language)));
}

const noop = () => undefined;

describe("counts with their nouns", () => {
  it.each([
    ["en", 1, "1 file"],
    ["en", 2, "2 files"],
    ["en", 1234, "1,234 files"],
    ["zh", 1, "1 个文件"],
  ])("the module card in %s counts %d as %s", async (language, count, text) => {
    await inLanguage(language);
    render(<ModuleCard title="t" status="done" fileCount={count} totalSize={1} />);
    expect(document.querySelector(".module-card__count")?.textContent).toBe(text);
  });

  it("a junk category with one file selected reads in the singular", async () => {
    await inLanguage("en");
    const one = file("C:\\Temp\\a.tmp", 1500);
    render(
      <JunkCategoryCard
        index={0}
        isStop
        category={category("WindowsTemp", "临时文件", 0, [one])}
        selectedPaths={new Set([one.path])}
        onToggleFile={noop}
        onToggleCategory={noop}
        onOpenDiskCleanup={noop}
        onSearch={noop}
        onOpenFolder={noop}
        onOpenFile={noop}
        onOpenRecycleBin={noop}
      />,
    );
    expect(document.querySelector(".category-card__count")?.textContent).toBe("1 file(1 selected, 1.46 KB)");
    expect(screen.queryByText(/\b1 files\b/)).toBeNull();
  });
});
