// The name key on Windows is the system's own comparison: it agrees with CompareStringOrdinal
// (the file system's upcase table) on every pair of the table the Linux key is checked on.
#include "platform/name_pairs.h"
#include "platform/win_path.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tolvaskern::platform {
namespace {

bool system_equal(std::string_view a, std::string_view b)
{
    auto wide_a = text::utf8_to_utf16(a);
    auto wide_b = text::utf8_to_utf16(b);
    return CompareStringOrdinal(reinterpret_cast<LPCWCH>(wide_a.data()), static_cast<int>(wide_a.size()),
                                reinterpret_cast<LPCWCH>(wide_b.data()), static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

TEST(Win32NameKey, AgreesWithTheSystemAndTheTable)
{
    for (const auto& pair : test_support::kNamePairs) {
        SCOPED_TRACE(std::string(pair.a) + " / " + std::string(pair.b));
        EXPECT_EQ(name_key(pair.a) == name_key(pair.b), system_equal(pair.a, pair.b));
        EXPECT_EQ(system_equal(pair.a, pair.b), pair.same);
    }
    // Where tables differ, the key follows the system's.
    for (const auto& pair : test_support::kTableDependentPairs) {
        SCOPED_TRACE(std::string(pair.a) + " / " + std::string(pair.b));
        EXPECT_EQ(name_key(pair.a) == name_key(pair.b), system_equal(pair.a, pair.b));
    }
}

}  // namespace
}  // namespace tolvaskern::platform
