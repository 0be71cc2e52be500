/*
 * Checks that a close request hides the window and is held back until the global quitting flag is
 * set; from then on the close goes through and the hide callback stays unused.
 */
#include <gtest/gtest.h>

#include "core/quitting.hpp"
#include "shell/policies.hpp"

namespace {

TEST(HideOnClose, HidesUntilQuittingThenLetsTheCloseThrough) {
  int hidden = 0;
  auto hide = [&] { ++hidden; };
  EXPECT_FALSE(shell::hide_on_close(hide, shell::WindowEvent::other));
  EXPECT_EQ(hidden, 0);
  EXPECT_TRUE(shell::hide_on_close(hide, shell::WindowEvent::close_requested));
  EXPECT_TRUE(shell::hide_on_close(hide, shell::WindowEvent::close_requested));
  EXPECT_EQ(hidden, 2);
  core::set_quitting();
  EXPECT_FALSE(shell::hide_on_close(hide, shell::WindowEvent::close_requested));
  EXPECT_EQ(hidden, 2);
}

}  // namespace
