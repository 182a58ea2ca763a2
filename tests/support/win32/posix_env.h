// The POSIX environment calls some tests use (to pin TZ, for one), on the C runtime's own,
// so that those tests build for Windows unchanged. Included ahead of every test source.
#pragma once
#include <stdlib.h>
#include <time.h>

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;  // an empty value removes the variable
}
