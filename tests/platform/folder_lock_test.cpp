// The folder lock: one holder at a time, the holder named to the refused, released with its
// object. Two attempts in one process exclude each other as two processes do.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "support/plain_user.h"
#endif

#include <fstream>
#include <functional>
#include <sstream>

#include "energy/state_lock.h"
#include "support/temp_path.h"

namespace forgeloom::platform {
namespace {

unsigned long ownPid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FolderLock, OneHolderAtATimeNamedToTheRefused) {
  const testing::TempDir dir;
  const std::string path = (dir.path() / "x.lock").string();
  // A longer id left by an earlier holder must not run into ours.
  std::ofstream(path, std::ios::binary) << "123456789012\n";

  LockAttempt first = takeFolderLock(path);
  ASSERT_TRUE(first.lock) << first.error->message;
  EXPECT_FALSE(first.error);
  EXPECT_EQ(contentOf(path), std::to_string(ownPid()) + "\n");

  const LockAttempt second = takeFolderLock(path);
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.heldElsewhere);
  EXPECT_EQ(second.holderPid, ownPid());
  ASSERT_TRUE(second.error);

  first.lock.reset();
  const LockAttempt again = takeFolderLock(path);
  EXPECT_TRUE(again.lock);
}

TEST(FolderLock, AFileThatCannotBeMadeIsAnErrorNotAHolder) {
  const testing::TempDir dir;
  const LockAttempt attempt = takeFolderLock((dir.path() / "missing" / "x.lock").string());
  EXPECT_FALSE(attempt.lock);
  EXPECT_FALSE(attempt.heldElsewhere);
  ASSERT_TRUE(attempt.error);
  EXPECT_NE(attempt.error->message.find("x.lock"), std::string::npos) << attempt.error->message;
}

#ifndef _WIN32
// A folder that refuses new files (its state file may still be written in place) is locked all
// the same, and a user who may only read another's lock file is still kept out by it.
TEST(FolderLock, AFolderThatRefusesNewFilesIsStillLocked) {
  const testing::TempDir dir;
  const std::filesystem::path readOnly = dir.path() / "read-only";
  std::filesystem::create_directory(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  const std::string inReadOnly = (readOnly / "x.lock").string();
  const int withoutLockFile = testing::asPlainUser([&] {
    const LockAttempt first = takeFolderLock(inReadOnly);
    if (!first.lock) return 1;
    const LockAttempt second = takeFolderLock(inReadOnly);
    return second.lock || !second.heldElsewhere ? 2 : 0;
  });
  if (withoutLockFile < 0) GTEST_SKIP() << "cannot run as a plain user here";
  EXPECT_EQ(withoutLockFile, 0);

  const std::string shared = (dir.path() / "x.lock").string();
  const LockAttempt held = takeFolderLock(shared);
  ASSERT_TRUE(held.lock);
  if (::geteuid() == 0) {
    const unsigned long holder = ownPid();
    EXPECT_EQ(testing::asPlainUser([&] {
                const LockAttempt other = takeFolderLock(shared);
                return !other.lock && other.heldElsewhere && other.holderPid == holder ? 0 : 1;
              }),
              0);
  }
}
#endif

// The holder writes its id into the lock file, so the lock file is never anything but a regular
// file of its own: a link (to a file elsewhere, or to nowhere), a pipe, a folder or a second
// name of another file is refused and named, and nothing is written or made through it.
TEST(FolderLock, ALockFileThatIsNoRegularFileIsRefused) {
  const testing::TempDir dir;
  const std::filesystem::path victim = dir.path() / "victim.txt";
  const std::filesystem::path lock = dir.path() / "x.lock";
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: this system cannot make it
    std::string why;
  };
  const auto link = [&](const std::filesystem::path& to) {
    return [&lock, to] {
      std::error_code linked;
      std::filesystem::create_symlink(to, lock, linked);
      return !linked;
    };
  };
  const std::string regularOnly =
      "; only a regular file is used as the lock file (remove it "
      "and start again)";
  const Case cases[] = {
      {"link to a file", link(victim), " is a symbolic link" + regularOnly},
      {"link to nowhere", link(dir.path() / "nowhere"), " is a symbolic link" + regularOnly},
      {"folder",
       [&] {
         std::filesystem::create_directory(lock);
         return true;
       },
       " is not a regular file" + regularOnly},
      {"second name",
       [&] {
         std::error_code linked;
         std::filesystem::create_hard_link(victim, lock, linked);
         return !linked;
       },
       " has other names (hard links)" + regularOnly},
#ifndef _WIN32
      {"pipe", [&] { return ::mkfifo(lock.c_str(), 0644) == 0; },
       " is not a regular file" + regularOnly},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim, std::ios::binary | std::ios::trunc) << "precious";
    if (!c.make()) {
      std::filesystem::remove_all(lock);
      continue;  // not on this system
    }
    const LockAttempt attempt = takeFolderLock(lock.string());
    EXPECT_FALSE(attempt.lock);
    EXPECT_FALSE(attempt.heldElsewhere);
    ASSERT_TRUE(attempt.error);
    EXPECT_EQ(attempt.error->message, lock.string() + c.why);
    EXPECT_EQ(contentOf(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
    std::filesystem::remove_all(lock);
  }
}

TEST(EnergyStateLock, TheRefusalNamesTheHolderAndTheStateFile) {
  const testing::TempDir dir;
  const EnergyStateLock held = lockEnergyState(dir.path().string());
  ASSERT_TRUE(held.lock);
  const EnergyStateLock refused = lockEnergyState(dir.path().string());
  EXPECT_FALSE(refused.lock);
  ASSERT_TRUE(refused.error);
  const std::string stateFile = (dir.path() / "forgeloom-energy-state.json").string();
  EXPECT_EQ(refused.error->message, "another forgeloom (process " + std::to_string(ownPid()) +
                                        ") is using this folder's energy state file " + stateFile);

  // A holder that wrote no id (a read-only lock file) is still refused, without a number.
  const testing::TempDir other;
  std::ofstream(other.path() / kEnergyStateLockName, std::ios::binary) << "";
  const EnergyStateLock blank = lockEnergyState(other.path().string());
  ASSERT_TRUE(blank.lock);
  std::ofstream(other.path() / kEnergyStateLockName, std::ios::binary | std::ios::trunc) << "";
  const EnergyStateLock unnamed = lockEnergyState(other.path().string());
  ASSERT_TRUE(unnamed.error);
  EXPECT_EQ(unnamed.error->message.rfind("another forgeloom process is using", 0), 0u)
      << unnamed.error->message;
}

}  // namespace
}  // namespace forgeloom::platform
