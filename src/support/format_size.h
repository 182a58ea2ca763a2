// Byte counts as the interface shows them: units of 1024, whole bytes below 1 KB,
// two decimals in KB, MB and GB (there is no TB).
#pragma once
#include <cstdint>
#include <string>

namespace tolvaskern::scanner {

//! "1023 B", "1.50 KB", "1024.00 KB" (1048575 bytes), "1.00 MB", "16.00 GB".
//! The two decimals are the exact quotient rounded to nearest, ties to even
//! (1152 bytes = 1.125 KB → "1.12 KB"; 1408 bytes = 1.375 KB → "1.38 KB").
std::string format_size(std::uint64_t bytes);

}  // namespace tolvaskern::scanner
