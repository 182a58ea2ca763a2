// DRIVER_CLEANUP_LOCK: one deletion or restore of driver packages at a time in the process.
// An exception that escapes while it is held poisons it: the store may be half changed, so
// every later deletion and restore is refused until the program restarts.
#pragma once
#include <expected>
#include <functional>
#include <string>

namespace tolvaskern::driver_cleanup {

inline constexpr const char* kPoisonedLockSentence = "驱动清理锁异常，请重启 tolvaskern 后重试";

//! Waits for the lock, then runs `work` under it; refuses with kPoisonedLockSentence when it
//! is poisoned. An exception from `work` poisons the lock and goes on to the caller.
std::expected<void, std::string> with_driver_cleanup_lock(const std::function<std::expected<void, std::string>()>& work);

//! Tests only: clears the poisoned flag.
void reset_driver_cleanup_lock_for_tests();

}  // namespace tolvaskern::driver_cleanup
