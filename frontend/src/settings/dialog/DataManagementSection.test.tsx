// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import i18n from "../../i18n";
import { ToastProvider } from "../../components/ToastProvider";
import { setTransportForTesting } from "../../host";
import type { Transport } from "../../host/types";
import type { StorageLocationInfo } from "../../commands/types";
import { sampleFocus } from "../../testing/focusSamples";
import { DataManagementSection } from "./DataManagementSection";

let info: StorageLocationInfo;
let changeAnswer: string;
let recreateCalls: number;
let recreateFails: string | null;

const baseInfo = (): StorageLocationInfo => ({
  distribution_channel: "installer",
  config_directory: "C:\\App\\config",
  config_file: "C:\\App\\config\\config.json",
  default_data_directory: "C:\\App\\data",
  current_data_directory: "C:\\App\\data",
  data_directory_is_custom: false,
  portable_root: null,
  webview_data_directory: null,
  legacy_data_directory: null,
  can_write: true,
  migration_available: false,
  migration_completed: false,
  stored_data_directory_refusal: null,
  current_data_directory_refusal: null,
  missing_data_directory: null,
});

beforeEach(() => {
  info = baseInfo();
  changeAnswer = "数据目录已更改为: D:\\Chosen";
  recreateCalls = 0;
  recreateFails = null;
  const transport: Transport = {
    kind: "bridge",
    invoke: async <T,>(cmd: string) => {
      if (cmd === "get_storage_location_info") return structuredClone(info) as T;
      if (cmd === "pick_folder_dialog") return "D:\\Chosen" as T;
      if (cmd === "set_data_directory") return changeAnswer as T;
      if (cmd === "recreate_data_directory") {
        recreateCalls += 1;
        if (recreateFails) throw recreateFails;
        info = { ...info, current_data_directory: info.missing_data_directory!, missing_data_directory: null, can_write: true };
        return structuredClone(info) as T;
      }
      if (cmd === "get_storage_write_diagnostic")
        return { portable_root: null, preferred_data_directory: "C:\\App\\data", preferred_writable: true,
                 fell_back_to_app_data: false, active_writable: true, reason: null } as T;
      throw `未知命令 ${cmd}`;
    },
    listen: async () => () => undefined,
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
});

afterEach(async () => {
  cleanup();
  setTransportForTesting(null);
  await act(() => i18n.changeLanguage("zh"));
});

const renderSection = () =>
  render(
    <ToastProvider>
      <DataManagementSection />
    </ToastProvider>,
  );

const notice = (name: string) => document.querySelector(`[data-notice="${name}"]`);

it("says which stored data folder was refused, in which file and why, and that its whitelist still protects", async () => {
  info.stored_data_directory_refusal = {
    folder: "C:\\Users\\u\\Documents",
    file: "C:\\App\\config\\config.json",
    kind: "protected",
  };
  await act(() => i18n.changeLanguage("en"));
  renderSection();
  await waitFor(() => expect(notice("stored-refused")).toBeTruthy());
  expect(notice("stored-refused")!.textContent).toBe(
    "The data folder named in C:\\App\\config\\config.json (C:\\Users\\u\\Documents) is not used: it is a protected " +
      "place (a drive root, a system or user folder) or leads to one. The default folder is used instead. Choose a data " +
      "folder again to correct the file. Until then a leftover whitelist kept in that folder still protects the folders " +
      "it names (it is only read, never changed); the folder you choose takes its entries along.",
  );
  expect(notice("in-use-refused")).toBeNull();
});

it("says when the data folder in use leads to a place it may not, and shows nothing when all is well", async () => {
  info.current_data_directory_refusal = "admin_share";
  renderSection();
  await waitFor(() => expect(notice("in-use-refused")).toBeTruthy());
  expect(notice("in-use-refused")!.textContent).toContain("管理共享");
  cleanup();

  info = baseInfo();
  renderSection();
  await screen.findByText("C:\\App\\data");
  expect(notice("stored-refused")).toBeNull();
  expect(notice("in-use-refused")).toBeNull();
});

it("says, after a folder is chosen, that a refused folder's whitelist could not be taken along", async () => {
  changeAnswer =
    "数据目录已更改为: D:\\Chosen\n未使用的数据目录中的卸载残留白名单未能带到所选目录，其中的条目不再受保护，请重新添加: " +
    "解析卸载残留白名单失败 C:\\Users\\u\\Desktop\\leftover_whitelist.json: EOF";
  await act(() => i18n.changeLanguage("en"));
  renderSection();
  await screen.findByText("C:\\App\\data");
  await act(async () => (document.querySelector('[data-action="change-dir"]') as HTMLButtonElement).click());
  expect(
    await screen.findByText(
      "The leftover whitelist of the data folder that is not used could not be taken along into the chosen folder; the " +
        "folders it names are no longer protected, add them again: The leftover whitelist " +
        "C:\\Users\\u\\Desktop\\leftover_whitelist.json is damaged: EOF",
    ),
  ).toBeTruthy();
  cleanup();

  changeAnswer = "数据目录已更改为: D:\\Chosen";
  renderSection();
  await screen.findByText("C:\\App\\data");
  await act(async () => (document.querySelector('[data-action="change-dir"]') as HTMLButtonElement).click());
  expect(await screen.findByText("D:\\Chosen")).toBeTruthy();
  expect(screen.queryByText(/could not be taken along/)).toBeNull();
});

it.each([
  ["zh", "前往", ["前往：配置位置", "前往：界面数据", "前往：数据位置"]],
  ["zh-TW", "前往", ["前往：配置位置", "前往：介面資料", "前往：資料位置"]],
  ["en", "Open", ["Open: Configuration", "Open: Interface data", "Open: Data location"]],
  ["ja", "開く", ["開く：設定の場所", "開く：画面データ", "開く：データの場所"]],
])("names each location's open button after what it opens, in %s", async (language, shown, names) => {
  info.webview_data_directory = "C:\\App\\webview";
  await act(() => i18n.changeLanguage(language));
  renderSection();
  await screen.findByText("C:\\App\\data");
  const buttons = Array.from(document.querySelectorAll<HTMLButtonElement>(".data-location__go"));
  expect(buttons.map((button) => button.textContent)).toEqual([shown, shown, shown]);
  expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual(names);
  for (const name of names) expect(screen.getByRole("button", { name })).toBeTruthy();
});

it("offers to make a missing chosen data folder anew, only after saying its whitelist will be empty", async () => {
  info = { ...baseInfo(), current_data_directory: "E:\\TData", missing_data_directory: "E:\\TData", can_write: false };
  await act(() => i18n.changeLanguage("en"));
  renderSection();
  await waitFor(() => expect(notice("missing")).toBeTruthy());
  expect(notice("missing")!.textContent).toContain("The chosen data folder E:\\TData was not found at start");
  expect(screen.queryByText(/current storage location is not writable/)).toBeNull();
  const recreateButton = () => document.querySelector('[data-action="recreate-dir"]') as HTMLButtonElement;

  // Cancelled: nothing is made.
  await act(async () => recreateButton().click());
  expect(await screen.findByText("An empty data folder will be made at E:\\TData and used from now on.")).toBeTruthy();
  expect(screen.getByText(/Its leftover whitelist is empty/)).toBeTruthy();
  await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
  expect(recreateCalls).toBe(0);

  // Refused: said in the page's language, and the notice stays.
  recreateFails = "无法创建数据目录 E:\\TData: 拒绝访问。 (os error 5)";
  await act(async () => recreateButton().click());
  await act(async () => screen.getByRole("button", { name: "Make anew" }).click());
  expect(await screen.findByText("Could not create the data folder E:\\TData: Access is denied.")).toBeTruthy();
  expect(notice("missing")).toBeTruthy();

  // Made, by keys: the button goes with the notice, and the data location's row takes the focus.
  recreateFails = null;
  recreateButton().focus();
  await act(async () => recreateButton().click());
  const confirm = await screen.findByRole("button", { name: "Make anew" });
  confirm.focus();
  // The focus is never on the page meanwhile: not while the confirmation fades, not after.
  const focus = sampleFocus();
  await act(async () => confirm.click());
  expect(recreateCalls).toBe(2);
  await waitFor(() => expect(notice("missing")).toBeNull());
  expect(screen.getByText("Data folder made anew")).toBeTruthy();
  const dataRow = screen.getByRole("button", { name: "Open: Data location" });
  expect(document.activeElement).toBe(dataRow);
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  focus.stop();
  expect(focus.onPage()).toEqual([]);
});
