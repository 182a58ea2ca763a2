// Random bytes from the system's cryptographic generator (session tokens, nonces).
#pragma once
#include <cstddef>
#include <string>

namespace tolvaskern::platform {

//! `count` unpredictable bytes (BCryptGenRandom on Windows). Throws std::runtime_error when
//! the generator cannot be used, which leaves nothing safe to fall back to.
std::string random_bytes(std::size_t count);

}  // namespace tolvaskern::platform
