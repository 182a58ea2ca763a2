// Whether this build answers to the seams the tests drive: a machine profile named by
// TOLVASKERN_MACHINE (settings, injected faults), stand-in tools from the profile's folder or from
// a tools folder beside the executable, scripted dialog answers.
// The Linux build is the simulated machine itself and always has them. A Windows build has them
// only when it is built for its tests (TOLVASKERN_WIN_TEST_HOOKS defines TOLVASKERN_TEST_HOOKS for
// the few files that read this), never as it is packaged: a copy often sits in a folder its user
// can write to and runs as administrator, where a stand-in beside it would run with those rights.
#pragma once

namespace tolvaskern::platform {

#if !defined(_WIN32) || defined(TOLVASKERN_TEST_HOOKS)
inline constexpr bool kTestHooks = true;
#else
inline constexpr bool kTestHooks = false;
#endif

}  // namespace tolvaskern::platform
