// The probes of the hibernation, page-file and search-index items, and the hibernation state
// test the hibernation actions share. None of them fails: what cannot be read shows as a state.
#pragma once
#include "system_slim/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvaskern::system_slim {

//! One string of the registry value PagingFiles: "C:\pagefile.sys 4096 8192".
struct PagingFileEntry {
    std::string path;  //!< as written ("?:\pagefile.sys" for a page file managed on every drive)
    std::uint64_t initial_size = 0;  //!< bytes (the registry gives megabytes)
    std::uint64_t maximum_size = 0;
    friend bool operator==(const PagingFileEntry&, const PagingFileEntry&) = default;
};

std::optional<PagingFileEntry> parse_paging_file_line(std::string_view text);
//! The strings of PagingFiles' raw data read as UTF-16 (REG_MULTI_SZ layout, whatever its type).
std::vector<std::string> paging_file_strings(std::string_view raw);

//! SystemDrive (else "C:") followed by "\hiberfil.sys".
std::string hiberfil_path();
//! HibernateEnabled == 1; without a readable DWORD, whether the hibernation file exists.
bool is_hibernation_enabled();

SlimItem probe_hibernation_item();
SlimItem probe_pagefile_item();
SlimItem probe_search_index_item();

}  // namespace tolvaskern::system_slim
