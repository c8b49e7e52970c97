/*
 * Checks that a set variable, '=' included, reads back, and that unsetting clears it.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Env, ReadsSetAndUnsetVariables) {
  platform::set_env_var("QUILLON_ENV_TEST", "a=b");
  EXPECT_EQ(platform::env_var("QUILLON_ENV_TEST"), "a=b");
  platform::unset_env_var("QUILLON_ENV_TEST");
  EXPECT_FALSE(platform::env_var("QUILLON_ENV_TEST").has_value());
}
