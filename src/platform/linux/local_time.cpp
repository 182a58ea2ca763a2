/*
 * Splits a time into calendar fields; local time rereads TZ first, as localtime_r need not.
 */
#include "support/local_time.h"

namespace tolvaskern::local_time {

std::tm local(std::time_t seconds)
{
    std::tm out{};
    ::tzset();
    localtime_r(&seconds, &out);
    return out;
}

std::tm utc(std::time_t seconds)
{
    std::tm out{};
    gmtime_r(&seconds, &out);
    return out;
}

}  // namespace tolvaskern::local_time
