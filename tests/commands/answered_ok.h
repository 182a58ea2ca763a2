// A command's answer as an assertion: a failure says what the command answered.
#pragma once
#include "commands/command_call.h"

#include <gtest/gtest.h>

namespace tolvaskern::test_support {

//! Success when the command answered ok, else a failure that says its answer: a start or a
//! launch that failed says its error ("(os error 1359)" is one the Wine suite runner runs again).
inline testing::AssertionResult answered_ok(const CommandAnswer& answer)
{
    if (answer.ok) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "answered " << answer.value.dump();
}

}  // namespace tolvaskern::test_support
