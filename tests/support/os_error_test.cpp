/*
 * Pins two mappings: the Chinese message text, with the decimal code appended, that
 * describe_os_error gives for a Win32 error number, and the Win32 code that win32_from_errno picks
 * for a POSIX errno.
 */
#include "support/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tolvaskern;

TEST(OsError, DescribesCodesAsWindowsWouldWithTheNumber)
{
    EXPECT_EQ(describe_os_error(2), "系统找不到指定的文件。 (os error 2)");
    EXPECT_EQ(describe_os_error(3), "系统找不到指定的路径。 (os error 3)");
    EXPECT_EQ(describe_os_error(5), "拒绝访问。 (os error 5)");
    EXPECT_EQ(describe_os_error(32), "另一个程序正在使用此文件，进程无法访问。 (os error 32)");
    EXPECT_EQ(describe_os_error(145), "目录不是空的。 (os error 145)");
    // A number without a message of its own gets a fallback text that still carries the number.
    EXPECT_EQ(describe_os_error(987654), "未知错误。 (os error 987654)");
}

TEST(OsError, MapsPosixErrorsToTheirWindowsCounterparts)
{
    struct Case {
        int err;
        Win32Error code;
    };
    const Case cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EBUSY, 32},
        {ENOTEMPTY, 145}, {EEXIST, 183}, {ENOSPC, 112}, {EROFS, 19}, {ENAMETOOLONG, 206},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(win32_from_errno(c.err), c.code);
    }
}
