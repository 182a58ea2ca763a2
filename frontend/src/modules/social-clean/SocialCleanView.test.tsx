// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { SocialCleanView } from "./SocialCleanView";
import { socialFile, socialResult } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

const box = { clientHeight: 480, clientWidth: 900 };
const savedBox = Object.fromEntries(
  Object.keys(box).map((key) => [key, Object.getOwnPropertyDescriptor(Element.prototype, key)]),
);

const { handlers, calls } = useFakeBackend();

beforeEach(() => {
  for (const [key, value] of Object.entries(box))
    Object.defineProperty(Element.prototype, key, { configurable: true, get: () => value });
  localStorage.clear();
  Element.prototype.scrollTo = () => undefined;
});

afterEach(() => {
  for (const [key, descriptor] of Object.entries(savedBox))
    if (descriptor) Object.defineProperty(Element.prototype, key, descriptor);
});

function renderView() {
  document.body.innerHTML = '<div id="workspace-toolbar-slot"></div>';
  return renderModuleView(<SocialCleanView isPageActive />);
}

const chat = socialFile("C:\\W\\Msg\\a.db", { category: "chat_database", risk_level: "critical", deletable: false });
const doc = socialFile("C:\\W\\File\\b.pdf", { category: "file_transfer", risk_level: "medium" });
const pics = Array.from({ length: 25 }, (_, i) =>
  socialFile(`C:\\W\\Image\\p${i}.jpg`, { category: "image_video", risk_level: "low", app_name: i < 5 ? "QQ" : "微信" }),
);

describe("SocialCleanView", () => {
  it("preselects low and none files, locks chat history and shrinks in place after a full deletion", async () => {
    handlers.scan_social_cache = () => socialResult({ chatdatabase: [chat], filetransfer: [doc], imagevideo: pics });
    handlers.delete_files = (args) => {
      const paths = (args.request as { paths: string[] }).paths;
      return { success_count: paths.length, failed_count: 0, reboot_pending_count: 0, freed_size: 100 * paths.length,
        reboot_pending_size: 0, needs_reboot: false, failed_files: [] };
    };
    handlers.record_cleanup_action = () => "ok";
    renderView();
    fireEvent.click(screen.getByRole("button", { name: /开始扫描|扫描/ }));
    const clean = await screen.findByRole("button", { name: "清理 (25)" });

    const chatCard = document.querySelector('[data-category="chatdatabase"]')!;
    expect(within(chatCard as HTMLElement).getAllByText("聊天记录不可删除").length).toBeGreaterThan(0);
    // Heard as what it shows, and why it cannot be ticked; not by its title alone.
    expect(chatCard.getAttribute("aria-label")).toMatch(/^聊天记录，[\d.]+ \w?B，1 个文件，不可勾选：聊天记录不可删除$/);
    fireEvent.click(chatCard.querySelector(".social-category__header")!);
    const chatRow = await waitFor(() => {
      const row = [...chatCard.querySelectorAll<HTMLElement>(".social-file-row")].find((r) => r.dataset.path === chat.path);
      expect(row).toBeTruthy();
      return row!;
    });
    fireEvent.click(chatRow);
    expect(screen.getByRole("button", { name: "清理 (25)" })).toBe(clean);

    // One card open at a time; the picture card shows twenty rows and offers the full list.
    const picCard = document.querySelector('[data-category="imagevideo"]') as HTMLElement;
    fireEvent.click(picCard.querySelector(".social-category__header")!);
    await waitFor(() => expect(chatCard.querySelectorAll(".social-file-row").length).toBe(0));
    await waitFor(() => expect(picCard.querySelectorAll(".social-file-row").length).toBe(20));
    fireEvent.click(within(picCard).getByText(/查看全部文件/));

    // The dialog with the QQ filter deletes only QQ's five selected pictures.
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByText(/^QQ 5$/));
    expect(within(dialog).getByText("将删除当前筛选中的 5 项 · 另有 20 项被筛选隐藏，不会被删除")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("删除选中"));
    expect(await screen.findByText("将永久删除“图片和视频”，占用约 500 B。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "清理" }));

    await screen.findByText("成功清理 5 个文件");
    const deleted = calls.find((call) => call.cmd === "delete_files")!.args.request as { paths: string[] };
    expect(deleted.paths).toEqual(pics.slice(0, 5).map((file) => file.path));
    const log = calls.find((call) => call.cmd === "record_cleanup_action")!.args.entries as { category: string }[];
    expect(log.map((entry) => entry.category)).toEqual(Array(5).fill("社交软件清理"));
    await screen.findByRole("button", { name: "清理 (20)" });
    expect(calls.filter((call) => call.cmd === "scan_social_cache").length).toBe(1);
  });

  it("makes the categories, a card's files and the full list each one stop, walked by the arrow keys", async () => {
    handlers.scan_social_cache = () => socialResult({ chatdatabase: [chat], filetransfer: [doc], imagevideo: pics });
    renderView();
    fireEvent.click(screen.getByRole("button", { name: /开始扫描|扫描/ }));
    await screen.findByRole("button", { name: "清理 (25)" });
    const stops = (within: Element) =>
      [...within.querySelectorAll<HTMLElement>("button, input, [tabindex]")].filter(
        (node) => node.getAttribute("tabindex") !== "-1" && !(node as HTMLButtonElement).disabled,
      );
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });

    const categories = screen.getByRole("grid", { name: "社交软件清理" });
    const cards = within(categories).getAllByRole("row");
    expect(stops(categories)).toEqual([cards[0]]);
    act(() => cards[0].focus());
    press("ArrowDown");
    expect(document.activeElement).toBe(cards[1]);

    // The picture card opened: its twenty rows are a list of their own inside the card's row.
    const picCard = document.querySelector<HTMLElement>('[data-category="imagevideo"]')!;
    fireEvent.click(picCard.querySelector(".social-category__header")!);
    const files = await within(picCard).findByRole("grid", { name: "图片和视频" });
    const fileRows = within(files).getAllByRole("row");
    expect(fileRows).toHaveLength(20);
    expect(stops(categories).filter((node) => files.contains(node))).toEqual([fileRows[0]]);
    act(() => fileRows[0].focus());
    press("ArrowDown");
    expect(document.activeElement).toBe(fileRows[1]);
    press("Enter");
    press("ArrowRight");
    expect(document.activeElement?.getAttribute("aria-label")).toBe("在文件夹中显示：p1.jpg");
    // Space on a row ticks it: the preselected picture is let go.
    press("Escape");
    press(" ");
    await screen.findByRole("button", { name: "清理 (24)" });

    fireEvent.click(within(picCard).getByText(/查看全部文件/));
    const dialog = await screen.findByRole("dialog");
    const all = within(dialog).getByRole("grid", { name: "图片和视频" });
    expect(stops(all)).toHaveLength(1);
    act(() => within(all).getAllByRole("row")[0].focus());
    press("End");
    expect(document.activeElement?.getAttribute("data-path")).toBe(pics[24].path);
  });

  it("scans again when a file waits for a restart", async () => {
    handlers.scan_social_cache = () => socialResult({ imagevideo: pics.slice(0, 3) });
    handlers.delete_files = () => ({ success_count: 2, failed_count: 0, reboot_pending_count: 1, freed_size: 200,
      reboot_pending_size: 100, needs_reboot: true, failed_files: [] });
    handlers.record_cleanup_action = () => "ok";
    renderView();
    fireEvent.click(screen.getByRole("button", { name: /开始扫描|扫描/ }));
    fireEvent.click(await screen.findByRole("button", { name: "清理 (3)" }));
    fireEvent.click(await screen.findByRole("button", { name: "清理" }));
    await waitFor(() => expect(calls.filter((call) => call.cmd === "scan_social_cache").length).toBe(2));
  });

  it("counts in English: one cleaned file in the singular, the file list's summary with an English comma", async () => {
    handlers.scan_social_cache = () => socialResult({ imagevideo: pics.slice(0, 21), tempcache: [socialFile("C:\\W\\Temp\\t.tmp")] });
    handlers.delete_files = () => ({ success_count: 1, failed_count: 0, reboot_pending_count: 0, freed_size: 100,
      reboot_pending_size: 0, needs_reboot: false, failed_files: [] });
    handlers.record_cleanup_action = () => "ok";
    renderView();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      await screen.findByRole("button", { name: "Clean (22)" });
      const picCard = document.querySelector('[data-category="imagevideo"]') as HTMLElement;
      fireEvent.click(picCard.querySelector(".social-category__header")!);
      fireEvent.click(await within(picCard).findByText(/View all files/));
      const dialog = await screen.findByRole("dialog");
      expect(dialog.querySelector(".social-detail-modal__summary")?.textContent).toBe("21 files, 2.05 KB | Cleanable 21");
      fireEvent.click(within(dialog).getByText(/^Delete selected/));
      fireEvent.click(await screen.findByRole("button", { name: "Clean" }));
      expect(await screen.findByText("Cleaned 1 file")).toBeTruthy();
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("names the categories to delete as the language joins a list", async () => {
    const feed = socialFile("C:\\W\\Moments\\m.dat", { category: "moments_cache", risk_level: "low" });
    const temp = socialFile("C:\\W\\Temp\\t.tmp");
    handlers.scan_social_cache = () => socialResult({ imagevideo: pics.slice(0, 1), momentscache: [feed], tempcache: [temp] });
    renderView();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      fireEvent.click(await screen.findByRole("button", { name: "Clean (3)" }));
      const description = await screen.findByText(/will be deleted permanently/);
      expect(description.textContent).toBe("“Pictures and videos, Feed caches, and Temporary caches” will be deleted permanently, about 300 B.");
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });
});

// Advice to run as administrator only where it helps: elevated, the file's permissions or another
// program deny it.
describe("a cache file the run may not delete", () => {
  beforeEach(() => resetAdminStatusForTests());

  const said = {
    en: ["Access denied by the file's permissions or another program", "Access denied; run as administrator"],
    ja: ["権限が不足しています。ファイルのアクセス許可またはほかのプログラムが削除を拒否しました", "権限が不足しています。管理者として実行してください"],
    "zh-TW": ["權限不足：檔案的存取權限或其他程式拒絕了刪除", "權限不足，請以系統管理員身分執行"],
  };
  it.each(["en", "ja", "zh-TW"] as const)("is said in %s with the advice only when the run is not elevated", async (language) => {
    const denied = socialFile("C:\\W\\Image\\denied.jpg", { category: "image_video", risk_level: "low" });
    handlers.scan_social_cache = () => socialResult({ imagevideo: [denied] });
    handlers.delete_files = () => ({ success_count: 0, failed_count: 1, reboot_pending_count: 0, freed_size: 0, reboot_pending_size: 0,
      needs_reboot: false, failed_files: [{ path: denied.path, reason: "权限不足: 拒绝访问。 (os error 5)" }] });
    handlers.record_cleanup_action = () => "ok";
    const t = i18n.getFixedT(language, "modules");
    for (const elevated of [true, false]) {
      resetAdminStatusForTests();
      handlers.check_admin_privilege = () => elevated;
      const view = renderView();
      await act(async () => void (await i18n.changeLanguage(language)));
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      fireEvent.click(await screen.findByRole("button", { name: t("common:withCount", { label: t("social.clean"), value: "1" }) }));
      fireEvent.click(await screen.findByRole("button", { name: t("social.clean") }));
      const [elevatedCause, advice] = said[language];
      const colon = language === "en" ? ": " : "：";
      await waitFor(() => {
        const toast = document.querySelector<HTMLElement>(".toast");
        expect(toast?.textContent).toContain(t("social.deleteFailedDesc", { count: 1 }));
        expect([...toast!.querySelectorAll("ul > li")].map((item) => item.textContent)).toEqual([
          `${denied.path}${colon}${elevated ? elevatedCause : advice}`,
        ]);
      });
      if (elevated) expect(document.body.textContent).not.toContain(advice);
      view.unmount();
      calls.length = 0;
    }
    await act(async () => void (await i18n.changeLanguage("zh")));
  });
});
