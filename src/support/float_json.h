// 32-bit floats in JSON answers, written the way a 32-bit float prints.
#pragma once
#include "support/json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace tolvaskern {

//! The shortest decimal that reads back to the same float, so 12.3f is written 12.3 rather
//! than the 12.300000190734863 of its widened double; null when the value is not finite.
inline json float32_json(float value)
{
    if (!std::isfinite(value)) return nullptr;
    return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

}  // namespace tolvaskern
