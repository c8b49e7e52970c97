#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Env, ReadsSetAndUnsetVariables) {
  ::setenv("QUILLON_ENV_TEST", "a=b", 1);
  EXPECT_EQ(platform::env_var("QUILLON_ENV_TEST"), "a=b");
  ::unsetenv("QUILLON_ENV_TEST");
  EXPECT_FALSE(platform::env_var("QUILLON_ENV_TEST").has_value());
}
