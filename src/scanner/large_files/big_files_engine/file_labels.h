// Where a large file comes from and what removing it risks, from its path text alone, so the
// same file gets the same label and level from the MFT pass and from the walk.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvaskern::scanner {

//! A Chinese label: "虚拟机磁盘", "下载文件", ..., "未知来源" when nothing matches.
std::string file_source_label(std::string_view path);
//! 5 what Windows needs to run, 4 programs and anything under a Windows folder, 3 documents,
//! databases, disks and the unrecognised, 2 media, downloads and desktop, 1 caches, temporary
//! files, logs, backups and dumps.
std::uint8_t file_risk_level(std::string_view path);

}  // namespace tolvaskern::scanner
