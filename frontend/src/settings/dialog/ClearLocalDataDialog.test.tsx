// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import "../../i18n";
import type { ClearableDataItem } from "../../commands/types";
import { ClearLocalDataDialog } from "./ClearLocalDataDialog";

afterEach(cleanup);

const item = { id: "logs", path: "C:\\Data\\logs", size: 10, file_count: 1, item_type: "directory" } as ClearableDataItem;

it.each([
  ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
  ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "取消" }))],
  ["×", () => fireEvent.click(screen.getByRole("button", { name: "关闭" }))],
  ["the backdrop", () => fireEvent.click(document.querySelector(".modal-backdrop")!)],
])("is not dismissed by %s while the clearing runs, and is again once it ended", async (_, dismiss) => {
  const onCancel = vi.fn();
  const dialog = (isClearing: boolean) => (
    <ClearLocalDataDialog isOpen items={[item]} selectedIds={["logs"]} isClearing={isClearing} onToggleItem={() => {}} onCancel={onCancel} onConfirm={() => {}} />
  );
  const { rerender } = render(dialog(true));
  await waitFor(() => expect(screen.getByRole("dialog")).toBeTruthy());
  const cancel = screen.getByRole("button", { name: "取消" });
  expect(document.getElementById(cancel.getAttribute("aria-describedby")!)?.textContent).toBe("操作进行中，暂不可用");
  dismiss();
  expect(onCancel).not.toHaveBeenCalled();
  rerender(dialog(false));
  dismiss();
  expect(onCancel).toHaveBeenCalledOnce();
});
