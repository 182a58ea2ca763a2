/*
 * Drives logging initialisation through the environment variable and checks the outcome in two
 * ways, by reading captured standard error and by asking about single levels.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvaskern;

TEST(LogEnvironment, UnsetVariableLetsOnlyErrorsReachStandardError)
{
    ::unsetenv("TOLVASKERN_LOG");
    log::init_from_env();
    testing::internal::CaptureStderr();
    LOG_WARN("tolvaskern_lib::runtime", "a warning {}", 1);
    LOG_INFO("tolvaskern_lib::runtime", "an info");
    LOG_ERROR("tolvaskern_lib::runtime", "读取失败: {}", "x");
    auto text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("a warning"), std::string::npos);
    EXPECT_EQ(text.find("an info"), std::string::npos);
    EXPECT_NE(text.find("ERROR tolvaskern_lib::runtime"), std::string::npos);
    EXPECT_NE(text.find("log_test.cpp"), std::string::npos);  // the record names its source file
    EXPECT_NE(text.find("读取失败: x"), std::string::npos);
}

TEST(LogEnvironment, VariableSetsDefaultAndPerTargetLevels)
{
    ::setenv("TOLVASKERN_LOG", "warn,tolvaskern_lib::data_dir=debug", 1);
    // Initialisation must follow setenv. The variable is cleared right after it, so the checks
    // below rest on levels already taken in.
    log::init_from_env();
    ::unsetenv("TOLVASKERN_LOG");
    EXPECT_TRUE(log::enabled(log::Level::Warn, "tolvaskern_lib::runtime"));
    EXPECT_FALSE(log::enabled(log::Level::Info, "tolvaskern_lib::runtime"));
    // The filter names data_dir alone, so this passes only if a rule also covers targets nested
    // under it.
    EXPECT_TRUE(log::enabled(log::Level::Debug, "tolvaskern_lib::data_dir::copy"));
    log::set_filter("");
}
