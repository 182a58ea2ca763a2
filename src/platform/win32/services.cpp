// Services from the service control manager and the Windows Search catalog through its
// component interfaces (declared here: MinGW ships no searchapi.h).
#include "platform/services.h"

#include "platform/win32/win_text.h"
#include "support/log.h"

#include <windows.h>
#include <objbase.h>

#include <fmt/format.h>

namespace tolvaskern::platform {
namespace {

// Answers for a named Windows service and a named search catalog. The service query opens and
// closes its own handles and folds failures into a ServiceState, so its caller sees no error. Both
// catalog calls go through with_catalog, which enters COM, fetches the catalog's manager and
// passes it to a lambda; a failed step comes back as a ComError built by com_error. No handle or
// interface outlives the call that obtained it.
constexpr const char* kTarget = "tolvaskern_lib::platform::services";

// The leading methods of ISearchManager and ISearchCatalogManager, in their vtable order; only
// the calls made here are declared after the last one used.
struct ISearchCatalogManager : IUnknown {
    // Calls go by slot position, so the unused methods must stay: dropping or reordering one would
    // send GetCatalogStatus or Reindex to a different function.
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR, const void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCatalogStatus(int* status, int* paused_reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reindex() = 0;
};

struct ISearchManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIndexerVersionStr(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIndexerVersion(DWORD*, DWORD*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR, const void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProxyName(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BypassList(LPWSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProxy(int, BOOL, DWORD, LPCWSTR, LPCWSTR) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCatalog(LPCWSTR catalog, ISearchCatalogManager** manager) = 0;
};

constexpr CLSID kSearchManagerClass = {0x7D096C5F, 0xAC08, 0x4F1F, {0xBE, 0xB7, 0x5C, 0x22, 0xC5, 0x17, 0xCE, 0x39}};
constexpr IID kSearchManagerInterface = {0xAB310581, 0xAC80, 0x11D1, {0x8D, 0xF3, 0x00, 0xC0, 0x4F, 0xB6, 0xEF, 0x69}};

template <typename T>
struct Com {
    // Stays null when the call meant to fill it fails, and the destructor then has nothing to
    // release.
    T* p = nullptr;
    ~Com()
    {
        if (p) p->Release();
    }
};

ComError com_error(HRESULT result)
{
    // Unsigned, so an access-denied HRESULT prints as 0x80070005 and not as a negative number;
    // that hex text remains the message when the system has none.
    const auto code = static_cast<std::uint32_t>(result);
    wchar_t* text = nullptr;
    std::string message = fmt::format("0x{:08X}", code);
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the
    // cast. IGNORE_INSERTS is needed because no arguments are supplied for placeholders.
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr) &&
        text) {
        std::wstring_view view(text);
        while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r')) view.remove_suffix(1);
        message = win::narrow(view);
    }
    // The view points into this buffer, so it is freed only after narrow has made its string.
    LocalFree(text);
    return ComError{code, std::move(message)};
}

// Runs `call` with the catalog's manager on this thread's apartment.
template <typename Call>
auto with_catalog(std::string_view name, Call call) -> decltype(call(static_cast<ISearchCatalogManager*>(nullptr)))
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE: the thread already has an apartment of the other kind, which serves too.
    const bool uninit = SUCCEEDED(init);
    // Declared before the two interface holders, so it is destroyed after them: both are released
    // while COM is still up.
    struct Leave {
        bool active;
        ~Leave()
        {
            if (active) CoUninitialize();
        }
    } leave{uninit};
    Com<ISearchManager> manager;
    HRESULT result = CoCreateInstance(kSearchManagerClass, nullptr, CLSCTX_LOCAL_SERVER, kSearchManagerInterface,
                                      reinterpret_cast<void**>(&manager.p));
    // The error converts to whichever std::expected the lambda returns, which is why the return
    // type is deduced from call.
    if (FAILED(result)) return std::unexpected(com_error(result));
    Com<ISearchCatalogManager> catalog;
    result = manager.p->GetCatalog(win::wide(name).c_str(), &catalog.p);
    if (FAILED(result)) return std::unexpected(com_error(result));
    return call(catalog.p);
}

}  // namespace

ServiceState query_service_state(std::string_view name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        // The caller gets the same answer as for a missing service; only this log line tells them
        // apart.
        LOG_WARN(kTarget, "cannot reach the service control manager: {}", GetLastError());
        return ServiceState::NotInstalled;
    }
    ServiceState state = ServiceState::NotInstalled;
    if (SC_HANDLE service = OpenServiceW(manager, win::wide(name).c_str(), SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        // Start pending, paused or a failed query all read as Stopped; only SERVICE_RUNNING counts
        // as running.
        state = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING
                    ? ServiceState::Running
                    : ServiceState::Stopped;
        CloseServiceHandle(service);
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        // Present but not ours to query: it is installed, and nothing says it runs.
        state = ServiceState::Stopped;
    }
    CloseServiceHandle(manager);
    return state;
}

std::expected<std::uint32_t, ComError> search_catalog_status(std::string_view catalog)
{
    return with_catalog(catalog, [](ISearchCatalogManager* manager) -> std::expected<std::uint32_t, ComError> {
        int status = 0;
        // GetCatalogStatus fills both values, but only the status is passed on, as its raw number.
        int reason = 0;
        HRESULT result = manager->GetCatalogStatus(&status, &reason);
        if (FAILED(result)) return std::unexpected(com_error(result));
        return static_cast<std::uint32_t>(status);
    });
}

std::expected<void, ComError> search_catalog_reindex(std::string_view catalog)
{
    return with_catalog(catalog, [](ISearchCatalogManager* manager) -> std::expected<void, ComError> {
        HRESULT result = manager->Reindex();
        if (FAILED(result)) return std::unexpected(com_error(result));
        return {};
    });
}

}  // namespace tolvaskern::platform
