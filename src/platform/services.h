// Windows services and Windows Search, as far as the slimming module asks them.
//
// The service control manager stands in as the profile's "services" object: service name →
// "running" or "stopped" (any other text reads as stopped); a name that is absent is not
// installed. Windows Search's system catalog stands in as the profile's "search_catalog":
//
//     "search_catalog": {"status": 0, "hresult": 2147943458, "message": "...",
//                        "reindex_log": "/host/path/reindex.log"}
//
// `status` is the catalog status (0 idle, 1 paused, 2 recovering, 3 full crawl, 4 incremental
// crawl, ...); `hresult`, when present, is the failure every catalog call returns, with
// `message` as its description; every re-index request appends one line to `reindex_log`.
// Without "search_catalog" the search manager is not registered (REGDB_E_CLASSNOTREG).
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::platform {

enum class ServiceState {
    NotInstalled,  //!< OpenService fails: the service does not exist
    Stopped,       //!< any state other than running
    Running,       //!< SERVICE_RUNNING
};

//! QueryServiceStatus of a service by name (names compare case-insensitively, as the SCM does).
ServiceState query_service_state(std::string_view name);

//! A failed component call: its HRESULT and the description it carries.
struct ComError {
    std::uint32_t hresult = 0;
    std::string message;
};

inline constexpr std::uint32_t kRegdbClassNotRegistered = 0x80040154;

//! ISearchCatalogManager::GetCatalogStatus of a catalog ("SystemIndex").
std::expected<std::uint32_t, ComError> search_catalog_status(std::string_view catalog);
//! ISearchCatalogManager::Reindex: asks Windows Search to rebuild the catalog in the background.
std::expected<void, ComError> search_catalog_reindex(std::string_view catalog);

}  // namespace tolvaskern::platform
