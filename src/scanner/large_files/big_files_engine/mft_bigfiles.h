// The fast engine of the large-file scan: one pass over the master file table keeps the
// largest files by size, and paths are rebuilt only for those candidates.
#pragma once
#include "scanner/large_files/big_files.h"
#include "ntfs/mft_core.h"

#include <chrono>
#include <string_view>

namespace tolvaskern::scanner {

//! Where the MFT pass reports to, and since when its elapsed times count.
struct BigFilesProgressContext {
    host::App* app = nullptr;
    std::chrono::steady_clock::time_point start;
};

//! Emits one "large-file-scan:progress" with backend "mft"; a failed emit is ignored.
void emit_big_files_progress(const BigFilesProgressContext& context, std::string_view stage, std::string_view message,
                             std::uint64_t scanned_count, std::uint64_t found_count, std::string_view detail);

//! The top N files of an NTFS drive from one pass, largest first; errors are sentences, and
//! one containing "扫描已取消" means LARGE_FILE_SCAN_CANCELLED stopped it.
std::expected<std::vector<BigFileEntry>, std::string> mft_top_big_files(std::uint64_t top_n, char letter,
                                                                        host::App& app);
//! The same on an already opened volume (images in tests and benches).
std::expected<std::vector<BigFileEntry>, std::string> mft_top_big_files(const ntfs::NtfsVolume& volume, std::uint64_t top_n,
                                                                        char letter, host::App& app);

}  // namespace tolvaskern::scanner
