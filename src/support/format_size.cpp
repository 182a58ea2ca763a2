#include "support/format_size.h"

#include <fmt/format.h>

namespace tolvaskern::scanner {
namespace {

constexpr std::uint64_t kKb = 1024;
constexpr std::uint64_t kMb = kKb * 1024;
constexpr std::uint64_t kGb = kMb * 1024;

// Integer arithmetic keeps the rounding exact for every 64-bit count, where a double would
// already have lost the low bits above 2^53.
std::string with_two_decimals(std::uint64_t bytes, std::uint64_t unit, const char* suffix)
{
    unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 100;
    unsigned __int128 hundredths = scaled / unit;
    unsigned __int128 remainder = scaled % unit;
    if (remainder * 2 > unit || (remainder * 2 == unit && hundredths % 2 == 1)) ++hundredths;
    auto whole = static_cast<std::uint64_t>(hundredths / 100);
    auto fraction = static_cast<unsigned>(hundredths % 100);
    return fmt::format("{}.{:02} {}", whole, fraction, suffix);
}

}  // namespace

std::string format_size(std::uint64_t bytes)
{
    if (bytes < kKb) return fmt::format("{} B", bytes);
    if (bytes < kMb) return with_two_decimals(bytes, kKb, "KB");
    if (bytes < kGb) return with_two_decimals(bytes, kMb, "MB");
    return with_two_decimals(bytes, kGb, "GB");
}

}  // namespace tolvaskern::scanner
