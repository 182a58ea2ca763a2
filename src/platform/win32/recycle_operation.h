// Recycling through the shell's IFileOperation, which announces each deletion before making it:
// one the shell would make for good (a drive without a bin, an item too large for it, a bin set
// to delete at once) is refused, where SHFileOperation would delete silently and report success.
#pragma once
#include "support/os_error.h"

#include <windows.h>

#include <shobjidl.h>

#include <atomic>
#include <expected>
#include <optional>
#include <string>

namespace tolvaskern::platform::win {

//! Follows one recycle request: vetoes any deletion that would not go to the bin and keeps the
//! first failure the shell reports for an item. Lives on the caller's stack, so the reference
//! count is kept for form only; it must outlive the operation it is advised to.
class RecycleSink final : public IFileOperationProgressSink {
public:
    bool vetoed() const { return vetoed_; }
    HRESULT item_result() const { return item_result_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem* item) override;
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD flags, IShellItem* item, HRESULT result,
                                             IShellItem* created) override;

    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

private:
    std::atomic<ULONG> references_{1};
    bool vetoed_ = false;
    HRESULT item_result_ = S_OK;
};

//! What a recycle request came to, from the sink's record, PerformOperations' answer and
//! GetAnyOperationsAborted: 50 when a deletion for good was refused, whatever the shell answered.
std::expected<void, Win32Error> recycle_outcome(const RecycleSink& sink, HRESULT performed, bool aborted);

//! The Win32 code for a failure of the shell's copy engine or of the system.
Win32Error recycle_error(HRESULT hr);

//! Moves one item (a full path shorter than MAX_PATH, not in "\\?\" form) to its drive's
//! recycle bin with IFileOperation, on a single-threaded apartment of its own when the calling
//! thread is in the multithreaded one. Empty when the shell's IFileOperation is not implemented
//! (Wine's answers E_NOTIMPL); nothing has been done then.
std::optional<std::expected<void, Win32Error>> recycle_with_file_operation(const std::wstring& path);

}  // namespace tolvaskern::platform::win
