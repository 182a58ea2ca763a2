/*
 * Splits a time_t into calendar fields, local or UTC.
 */
#include "support/local_time.h"

namespace tolvaskern::local_time {

std::tm local(std::time_t seconds)
{
    std::tm out{};
    // Rereads TZ first, so localtime_s follows a changed zone.
    _tzset();
    localtime_s(&out, &seconds);
    return out;
}

std::tm utc(std::time_t seconds)
{
    std::tm out{};
    gmtime_s(&out, &seconds);
    return out;
}

}  // namespace tolvaskern::local_time
