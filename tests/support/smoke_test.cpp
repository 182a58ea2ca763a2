/*
 * Checks filter strings through log::enabled: an empty filter admits errors but not warnings, and
 * a module directive overrides the default level for that module and those below it.
 */
#include "support/log.h"

#include <gtest/gtest.h>

using namespace tolvaskern;

TEST(LogFilter, UnsetFilterLetsOnlyErrorsThrough)
{
    log::set_filter("");
    EXPECT_TRUE(log::enabled(log::Level::Error, "tolvaskern_lib::runtime"));
    EXPECT_FALSE(log::enabled(log::Level::Warn, "tolvaskern_lib::runtime"));
}

TEST(LogFilter, PrefixDirectivesMatchAtModuleBoundaries)
{
    log::set_filter("warn,tolvaskern_lib::data_dir=debug");
    EXPECT_TRUE(log::enabled(log::Level::Debug, "tolvaskern_lib::data_dir"));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "tolvaskern_lib::data_dir::copy"));
    // The name merely begins with data_dir, with no :: after it, so the default warn applies.
    EXPECT_FALSE(log::enabled(log::Level::Debug, "tolvaskern_lib::data_directory"));
    EXPECT_TRUE(log::enabled(log::Level::Warn, "tolvaskern_lib::runtime"));
    EXPECT_FALSE(log::enabled(log::Level::Info, "tolvaskern_lib::runtime"));
    log::set_filter("");
}
