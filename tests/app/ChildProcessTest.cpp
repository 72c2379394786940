// The test helper that runs programs: what a child wrote is all there once it has ended.

#include <gtest/gtest.h>

#include "ChildProcess.h"

using namespace std::chrono_literals;

TEST(ChildProcess, AnEndedChildsLastLineHasBeenReadWhenWaitForExitReturns) {
  // A child reaped before the reader drained its pipe used to leave its line unread now and
  // then (a few in a hundred on a loaded machine).
  for (int run = 0; run < 200; ++run) {
    ChildProcess child({"/bin/echo", "last words"});
    ASSERT_TRUE(child.WaitForExit(10s));
    ASSERT_EQ(child.Lines(), std::vector<std::string>{"last words"}) << "run " << run;
    ASSERT_EQ(child.CountLines([](const std::string& l) { return l == "last words"; }), 1u);
  }
}

TEST(ChildProcess, WaitForExitTimesOutWhileAnotherProcessHoldsTheOutputOpen) {
  // The shell ends at once; the sleeping grandchild keeps standard output open.
  ChildProcess child({"/bin/sh", "-c", "sleep 2 & echo started"});
  EXPECT_FALSE(child.WaitForExit(300ms));
  EXPECT_TRUE(child.WaitForExit(10s));
  EXPECT_EQ(child.Lines(), std::vector<std::string>{"started"});
}
