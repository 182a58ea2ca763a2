// Recycling through IFileOperation with a progress sink that refuses deletions for good.
#include "platform/win32/recycle_operation.h"
#include "platform/win32/win_text.h"

#include "support/log.h"

#include <objbase.h>
#include <shellapi.h>
#include <sherrors.h>
#include <shlobj.h>

#include <memory>
#include <thread>

namespace tolvaskern::platform::win {

namespace {

constexpr const char* kTarget = "tolvaskern_lib::platform::shell";

// CLSID_FileOperation, as the shell registers it (MinGW keeps it in libuuid, not the headers).
constexpr CLSID kFileOperationClass = {0x3ad05575, 0x8857, 0x4850, {0x92, 0x77, 0x11, 0xb8, 0x5b, 0xdb, 0x8e, 0x09}};

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

//! The item's path as the shell names it, for the log.
std::string item_name(IShellItem* item)
{
    wchar_t* name = nullptr;
    if (!item || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return "(item)";
    std::string text = narrow(name);
    CoTaskMemFree(name);
    return text;
}

//! The operation itself, on a thread already in a single-threaded apartment.
std::optional<std::expected<void, Win32Error>> perform(const std::wstring& path)
{
    IFileOperation* raw = nullptr;
    HRESULT hr = CoCreateInstance(kFileOperationClass, nullptr, CLSCTX_ALL, __uuidof(IFileOperation),
                                  reinterpret_cast<void**>(&raw));
    if (hr == REGDB_E_CLASSNOTREG || hr == E_NOINTERFACE || hr == E_NOTIMPL) return std::nullopt;
    if (FAILED(hr)) return std::unexpected(recycle_error(hr));
    const ComPtr<IFileOperation> operation(raw);

    // FOF_ALLOWUNDO asks for the bin; FOFX_RECYCLEONDELETE (Windows 8 on) says so again for the
    // newer engine. No confirmation, progress or error window: the sink decides instead.
    const DWORD flags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    hr = operation->SetOperationFlags(flags | FOFX_RECYCLEONDELETE);
    if (FAILED(hr) && hr != E_NOTIMPL) hr = operation->SetOperationFlags(flags);  // an engine without the flag
    if (hr == E_NOTIMPL) return std::nullopt;
    if (FAILED(hr)) return std::unexpected(recycle_error(hr));

    IShellItem* raw_item = nullptr;
    hr = SHCreateItemFromParsingName(path.c_str(), nullptr, __uuidof(IShellItem), reinterpret_cast<void**>(&raw_item));
    if (FAILED(hr)) return std::unexpected(recycle_error(hr));
    const ComPtr<IShellItem> item(raw_item);

    RecycleSink sink;
    DWORD cookie = 0;
    hr = operation->Advise(&sink, &cookie);
    if (hr == E_NOTIMPL) return std::nullopt;
    if (FAILED(hr)) return std::unexpected(recycle_error(hr));
    hr = operation->DeleteItem(item.get(), nullptr);
    if (SUCCEEDED(hr)) hr = operation->PerformOperations();
    BOOL aborted = FALSE;
    if (FAILED(operation->GetAnyOperationsAborted(&aborted))) aborted = FALSE;
    operation->Unadvise(cookie);
    // A queue the shell cannot run has done nothing: the caller may take another way.
    if (hr == E_NOTIMPL && !sink.vetoed()) return std::nullopt;
    return recycle_outcome(sink, hr, aborted != FALSE);
}

}  // namespace

HRESULT RecycleSink::QueryInterface(REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IFileOperationProgressSink))) {
        *out = static_cast<IFileOperationProgressSink*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT RecycleSink::PreDeleteItem(DWORD flags, IShellItem* item)
{
    // Without this flag the shell is about to delete for good what it cannot recycle (no bin
    // on the drive, too large for the bin, a bin set to delete at once), and would report success.
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    vetoed_ = true;
    LOG_WARN(kTarget, "the shell would delete {} for good rather than recycle it: refused", item_name(item));
    return E_ABORT;  // cancels this deletion and all that would follow it
}

HRESULT RecycleSink::PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem*)
{
    if (FAILED(result) && SUCCEEDED(item_result_)) item_result_ = result;
    return S_OK;
}

Win32Error recycle_error(HRESULT hr)
{
    switch (static_cast<std::uint32_t>(hr)) {
    case static_cast<std::uint32_t>(COPYENGINE_E_RECYCLE_BIN_NOT_FOUND):
    case static_cast<std::uint32_t>(COPYENGINE_E_RECYCLE_SIZE_TOO_BIG):
    case static_cast<std::uint32_t>(COPYENGINE_E_RECYCLE_FORCE_NUKE): return win32::kNotSupported;
    case static_cast<std::uint32_t>(COPYENGINE_E_RECYCLE_PATH_TOO_LONG):
    case static_cast<std::uint32_t>(COPYENGINE_E_PATH_TOO_DEEP_SRC): return win32::kFilenameExcedRange;
    case static_cast<std::uint32_t>(COPYENGINE_E_ACCESS_DENIED_SRC): return win32::kAccessDenied;
    case static_cast<std::uint32_t>(COPYENGINE_E_SHARING_VIOLATION_SRC): return win32::kSharingViolation;
    case static_cast<std::uint32_t>(COPYENGINE_E_PATH_NOT_FOUND_SRC): return win32::kPathNotFound;
    case static_cast<std::uint32_t>(COPYENGINE_E_USER_CANCELLED):
    case static_cast<std::uint32_t>(COPYENGINE_E_CANCELLED):
    case static_cast<std::uint32_t>(E_ABORT): return win32::kCancelled;
    default: break;
    }
    const auto value = static_cast<std::uint32_t>(hr);
    if ((value & 0xFFFF0000u) == 0x80070000u) return value & 0xFFFF;  // HRESULT_FROM_WIN32
    return win32::kGenFailure;
}

std::expected<void, Win32Error> recycle_outcome(const RecycleSink& sink, HRESULT performed, bool aborted)
{
    // A refused deletion reads as cancelled to the shell; to the caller it is a bin that cannot take the item.
    if (sink.vetoed()) return std::unexpected(win32::kNotSupported);
    if (FAILED(sink.item_result())) return std::unexpected(recycle_error(sink.item_result()));
    if (FAILED(performed)) return std::unexpected(recycle_error(performed));
    if (aborted) return std::unexpected(win32::kCancelled);
    return {};
}

std::optional<std::expected<void, Win32Error>> recycle_with_file_operation(const std::wstring& path)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (com == RPC_E_CHANGED_MODE) {
        // The shell's file operation wants a single-threaded apartment; this thread has joined
        // the multithreaded one, so the work goes to a thread of its own.
        std::optional<std::expected<void, Win32Error>> result;
        std::thread([&] { result = recycle_with_file_operation(path); }).join();
        return result;
    }
    auto result = perform(path);
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

}  // namespace tolvaskern::platform::win
