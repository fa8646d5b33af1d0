// The environment record: a copy taken once, which later changes of the process do not reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/core/environment.h"

using namespace kestil::app;

TEST(EnvironmentSettings, IsACopyOfTheProcessEnvironmentAtTheTimeItIsRead) {
    ::setenv("KESTIL_TEST_ENV_RECORD", "first=value", 1);
    ::unsetenv("KESTIL_TEST_ENV_LATER");
    const EnvironmentSettings record = EnvironmentSettings::from_process();
    ::setenv("KESTIL_TEST_ENV_RECORD", "changed", 1);
    ::setenv("KESTIL_TEST_ENV_LATER", "x", 1);

    EXPECT_EQ(record.get("KESTIL_TEST_ENV_RECORD"), "first=value");  // only the first '=' splits
    EXPECT_STREQ(record.text("KESTIL_TEST_ENV_RECORD"), "first=value");
    EXPECT_EQ(record.get("KESTIL_TEST_ENV_LATER"), std::nullopt);
    EXPECT_EQ(record.text("KESTIL_TEST_ENV_LATER"), nullptr);

    // The process's record is read once and stays the same object.
    EXPECT_EQ(&process_environment(), &process_environment());
    EXPECT_EQ(process_env("KESTIL_TEST_ENV_LATER"), process_environment().get("KESTIL_TEST_ENV_LATER"));
    ::unsetenv("KESTIL_TEST_ENV_RECORD");
    ::unsetenv("KESTIL_TEST_ENV_LATER");
}

TEST(EnvironmentSettings, AnEmptyValueIsPresent) {
    ::setenv("KESTIL_TEST_ENV_EMPTY", "", 1);
    const EnvironmentSettings record = EnvironmentSettings::from_process();
    ::unsetenv("KESTIL_TEST_ENV_EMPTY");
    EXPECT_EQ(record.get("KESTIL_TEST_ENV_EMPTY"), std::string());
}
