// Raising the limit on open files.
#include "platform/open_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace forgeloom {
namespace {

#ifndef _WIN32
TEST(OpenFiles, SoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A hard limit of at least 128 leaves a real gap above the soft limit of 64 set below.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 128) {
    GTEST_SKIP() << "the hard limit leaves nothing to raise the soft one to";
  }
  const rlimit original = limit;
  // Only the soft limit drops, since an unprivileged process cannot raise a lowered hard limit
  // again. With a hard limit of 4096, the call must return 4096.
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

  EXPECT_EQ(platform::raiseOpenFileLimit(), limit.rlim_max);
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
  EXPECT_EQ(raised.rlim_max, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &original);
}
#endif

}  // namespace
}  // namespace forgeloom
