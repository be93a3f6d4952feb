#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include "platform/wide_text_win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "support/plain_user.h"
#include "support/temp_path.h"

namespace forgeloom::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path();
  }

  std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static void writePlain(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing::TempDir temporary_;
  fs::path folder_;
};

#ifndef _WIN32  // Windows files have no permission bits
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Restores the process umask when a test ends.
struct UmaskScope {
  explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous); }
  mode_t previous;
};

TEST_F(AtomicFileTest, NewFileGetsTheGivenModeWhateverTheUmask) {
  struct Case {
    unsigned newFileMode;
    mode_t umask;
  };
  const Case cases[] = {{0600, 0}, {0644, 077}, {0600, 022}};
  for (const Case& c : cases) {
    const UmaskScope scope(c.umask);
    const std::string path = pathOf("state-" + std::to_string(c.newFileMode));
    ASSERT_FALSE(replaceFileAtomically(path, "{}", c.newFileMode));
    EXPECT_EQ(modeOf(path), c.newFileMode) << std::oct << c.newFileMode;
    EXPECT_EQ(readWholeFile(path), "{}");
  }
}

using testing::asPlainUser;

// A folder that refuses new files, holding a file that may be written: the file gets the whole
// new content in place (longer and shorter than before), keeping its mode.
TEST_F(AtomicFileTest, FileInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
  const std::string path = pathOf("locked/forgeloom-energy-state.json");
  fs::create_directory(pathOf("locked"));
  writePlain(path, "old content");
  fs::permissions(path, static_cast<fs::perms>(0666));
  fs::permissions(pathOf("locked"), static_cast<fs::perms>(0555));
  const int outcome = asPlainUser([&] {
    if (replaceFileAtomically(path, "a new and longer content", 0600)) return 1;
    if (readWholeFile(path) != "a new and longer content") return 2;
    if (replaceFileAtomically(path, "short", 0600)) return 3;
    return readWholeFile(path) == "short" ? 0 : 4;
  });
  fs::permissions(pathOf("locked"), static_cast<fs::perms>(0755));
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(readWholeFile(path), "short");
  EXPECT_EQ(modeOf(path), 0666u);
}

// A folder that may be written and searched but not listed: the replace is whole and reported so.
TEST_F(AtomicFileTest, FolderThatCannotBeReadIsNoFailure) {
  const std::string path = pathOf("blind/state.json");
  fs::create_directory(pathOf("blind"));
  fs::permissions(pathOf("blind"), static_cast<fs::perms>(::geteuid() == 0 ? 0733 : 0333));
  const int outcome = asPlainUser([&] {
    if (replaceFileAtomically(path, "first", 0600)) return 1;
    return replaceFileAtomically(path, "second", 0600) ? 2 : 0;
  });
  fs::permissions(pathOf("blind"), static_cast<fs::perms>(0755));
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(readWholeFile(path), "second");
}

// A file the user may not read (another user's): reported unreadable, and it can still be moved
// aside in a folder the user may write.
TEST_F(AtomicFileTest, FileThatMayNotBeReadIsUnreadableAndMovedAside) {
  const std::string path = pathOf("shared/state.json");
  fs::create_directory(pathOf("shared"));
  writePlain(path, R"({"recorded": 3})");
  fs::permissions(path, fs::perms::none);
  fs::permissions(pathOf("shared"), static_cast<fs::perms>(0777));
  const int outcome = asPlainUser([&] {
    const StateFileRead read = readStateFile(path);
    if (read.kind != StateFileRead::Kind::unreadable) return 1;
    if (read.reason != "Permission denied") return 2;
    const MovedAside aside = moveAside(path, std::chrono::system_clock::now());
    return aside.error ? 3 : 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(fs::exists(path));
}
// A file marked read-only (no write permission for its owner) is the operator's "leave it": the
// replace, which would otherwise go round the file through the folder, leaves it with its
// content and mode, for root as for anyone, and says why.
TEST_F(AtomicFileTest, AReadOnlyFileIsNotReplaced) {
  for (const unsigned readOnly : {0444u, 0400u}) {
    const std::string path = pathOf("settings.json");
    writePlain(path, "old");
    fs::permissions(path, static_cast<fs::perms>(readOnly));
    const MaybeError refused = replaceFileAtomically(path, "new", 0644);
    ASSERT_TRUE(refused) << std::oct << readOnly;
    EXPECT_EQ(refused->message, path + " is read-only; it is not replaced");
    EXPECT_EQ(readWholeFile(path), "old");
    EXPECT_EQ(modeOf(path), readOnly);
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"settings.json"});
    fs::remove(path);
  }
}

// Another user's file that this user may not write, in a folder this user may write: the rename
// would replace it all the same, so the replace is refused.
TEST_F(AtomicFileTest, AFileThisUserMayNotWriteIsNotReplacedThroughTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user's";
  const std::string path = pathOf("open/state.json");
  fs::create_directory(pathOf("open"));
  fs::permissions(pathOf("open"), static_cast<fs::perms>(0777));
  writePlain(path, "old");
  fs::permissions(path, static_cast<fs::perms>(0644));
  const int outcome = asPlainUser([&] {
    const MaybeError refused = replaceFileAtomically(path, "new", 0600);
    if (!refused) return 1;
    return refused->message == path +
                                   " may not be written by this user (Permission denied); it "
                                   "is not replaced"
               ? 0
               : 2;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(readWholeFile(path), "old");
  EXPECT_EQ(modeOf(path), 0644u);
}
#endif

// A link to a file in another folder: the content lands at the target and the link stays a link.
TEST_F(AtomicFileTest, LinkedFileIsReplacedAtItsTarget) {
  fs::create_directory(pathOf("elsewhere"));
  writePlain(pathOf("elsewhere/real.json"), "old");
  std::error_code linked;
  fs::create_symlink("elsewhere/real.json", pathOf("state.json"), linked);
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();

  ASSERT_FALSE(replaceFileAtomically(pathOf("state.json"), "new", 0600));
  EXPECT_TRUE(fs::is_symlink(pathOf("state.json")));
  EXPECT_EQ(readWholeFile(pathOf("elsewhere/real.json")), "new");
  EXPECT_EQ(readWholeFile(pathOf("state.json")), "new");
  EXPECT_EQ(namesInFolder().size(), 2u);  // the link and the folder, no temporary left here
}

TEST_F(AtomicFileTest, ReadStateFileDropsAByteOrderMarkAndCallsAFolderAbsent) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"a\": 1}", "{\"a\": 1}"},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"\xEF\xBB\xBF", ""},
      {"{\"a\": \"\xEF\xBB\xBF\"}", "{\"a\": \"\xEF\xBB\xBF\"}"},  // only at the start
  };
  for (const Case& c : cases) {
    writePlain(pathOf("settings.json"), c.bytes);
    const StateFileRead read = readStateFile(pathOf("settings.json"));
    EXPECT_EQ(read.kind, StateFileRead::Kind::read);
    EXPECT_EQ(read.bytes, c.expected);
  }
  EXPECT_EQ(readStateFile(pathOf("absent")).kind, StateFileRead::Kind::absent);
  fs::create_directory(pathOf("folder"));
  EXPECT_EQ(readStateFile(pathOf("folder")).kind, StateFileRead::Kind::absent);
}

TEST_F(AtomicFileTest, MoveAsideTakesADatedNameAndNeverReplacesOne) {
  const auto when = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) +
                    std::chrono::hours(10) + std::chrono::minutes(15) + std::chrono::seconds(7);
  const std::string path = pathOf("state.json");
  writePlain(path, "first");
  const MovedAside first = moveAside(path, when);
  ASSERT_FALSE(first.error) << first.error->message;
  EXPECT_EQ(first.path, path + ".unreadable-20261215T101507Z");
  writePlain(path, "second");
  const MovedAside second = moveAside(path, when);
  ASSERT_FALSE(second.error) << second.error->message;
  EXPECT_EQ(second.path, path + ".unreadable-20261215T101507Z-2");
  EXPECT_EQ(readWholeFile(first.path), "first");
  EXPECT_EQ(readWholeFile(second.path), "second");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(moveAside(pathOf("absent"), when).error);
}

#ifndef _WIN32
TEST_F(AtomicFileTest, ExistingFileKeepsItsMode) {
  const std::string path = pathOf("forgeloom-energy-state.json");
  writePlain(path, "old");
  fs::permissions(path, static_cast<fs::perms>(0640));

  ASSERT_FALSE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(modeOf(path), 0640u);
}
#endif

TEST_F(AtomicFileTest, ExistingFileGetsTheNewContentAndNoTemporaryFileStays) {
  const std::string path = pathOf("forgeloom-energy-state.json");
  writePlain(path, "old content that is longer than the new one");

  ASSERT_FALSE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(readWholeFile(path), "new");
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"forgeloom-energy-state.json"});
}

TEST_F(AtomicFileTest, BinaryAndEmptyContentRoundTrip) {
  const std::string path = pathOf("data");
  std::string bytes(200 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(replaceFileAtomically(path, bytes, 0600));
  EXPECT_EQ(readWholeFile(path), bytes);

  ASSERT_FALSE(replaceFileAtomically(path, "", 0600));
  EXPECT_EQ(readWholeFile(path), "");
}

TEST_F(AtomicFileTest, MissingFolderFailsWithThePathAndReason) {
  const std::string path = pathOf("missing/state.json");
  const MaybeError error = replaceFileAtomically(path, "{}", 0600);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find(pathOf("missing/state.json")), std::string::npos) << error->message;
#ifdef _WIN32
  const std::string reason = systemErrorText(ERROR_PATH_NOT_FOUND);
#else
  const std::string reason = "No such file or directory";
#endif
  EXPECT_NE(error->message.find(reason), std::string::npos) << error->message;
  EXPECT_TRUE(namesInFolder().empty());
}

// The rename is the last step that can fail: the temporary file is written by then and must go.
TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  const std::string path = pathOf("target");
  fs::create_directory(path);
  std::ofstream(pathOf("target/inside")) << "kept";

  const MaybeError error = replaceFileAtomically(path, "{}", 0600);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("rename"), std::string::npos) << error->message;
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"target"});
  EXPECT_EQ(readWholeFile(pathOf("target/inside")), "kept");
}

TEST_F(AtomicFileTest, ReadWholeFileGivesNothingForMissingFileOrFolder) {
  EXPECT_EQ(readWholeFile(pathOf("absent")), std::nullopt);
  EXPECT_EQ(readWholeFile(folder_.string()), std::nullopt);
}

TEST_F(AtomicFileTest, BareFileNameIsReplacedInTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(folder_);
  const MaybeError error = replaceFileAtomically("bare.json", "x", 0600);
  fs::current_path(previous);
  ASSERT_FALSE(error);
  EXPECT_EQ(readWholeFile(pathOf("bare.json")), "x");
}

// A process id that runs nothing now, from high up the range (Windows ids are multiples of 4).
unsigned long deadProcessId() {
  for (unsigned long pid = 4'000'000; pid < 4'100'000; pid += 4) {
    if (!processRunning(pid)) return pid;
  }
  return 0;
}

TEST_F(AtomicFileTest, LeftoversOfAKilledWriterAreRemovedAndNothingElse) {
  const unsigned long dead = deadProcessId();
  ASSERT_NE(dead, 0u);
  const std::string own = std::to_string(
#ifdef _WIN32
      GetCurrentProcessId()
#else
      ::getpid()
#endif
  );
  const std::vector<std::string> kept = {
      "state.json",
      "state.json.tmp." + own + ".1",  // a replace of this process in flight
      "state.json.tmp.x.1",            // not a name the writer makes
      "state.json.tmp." + std::to_string(dead),
      "other.json.tmp." + std::to_string(dead) + ".1",  // another file's
  };
  for (const std::string& name : kept) writePlain(pathOf(name), "keep");
  writePlain(pathOf("state.json.tmp." + std::to_string(dead) + ".7"), "left by a crash");

  removeLeftoverTemporaries(pathOf("state.json"));

  std::vector<std::string> names = namesInFolder();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

#ifdef _WIN32
// Whether the file's access list is protected (set on the file, not inherited), and its entries.
struct AccessList {
  bool isProtected = false;
  DWORD entries = 0;
};
std::optional<AccessList> accessListOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  AccessList list;
  list.isProtected = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                     (control & SE_DACL_PROTECTED) != 0;
  list.entries = dacl ? dacl->AceCount : 0;
  LocalFree(descriptor);
  return list;
}

// The operator locked the state file down to one entry of their own: a replace keeps that.
TEST_F(AtomicFileTest, ReplacedFileKeepsItsAccessList) {
  const std::string path = pathOf("state.json");
  writePlain(path, "old");
  EXPLICIT_ACCESS_W everyone{};
  BuildExplicitAccessWithNameW(&everyone, const_cast<wchar_t*>(L"EVERYONE"), GENERIC_ALL,
                               SET_ACCESS, NO_INHERITANCE);
  PACL lockedDown = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &lockedDown), ERROR_SUCCESS);
  const DWORD set =
      SetNamedSecurityInfoW(widen(path).data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, lockedDown, nullptr);
  LocalFree(lockedDown);
  const std::optional<AccessList> before = accessListOf(path);
  if (set != ERROR_SUCCESS || !before || !before->isProtected) {
    GTEST_SKIP() << "this file system keeps no access lists";
  }

  ASSERT_FALSE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(readWholeFile(path), "new");
  const std::optional<AccessList> after = accessListOf(path);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->isProtected);
  EXPECT_EQ(after->entries, before->entries);
}

// The read-only attribute is the operator's "leave it", which binds administrators too.
TEST_F(AtomicFileTest, AReadOnlyFileIsNotReplaced) {
  const std::string path = pathOf("settings.json");
  writePlain(path, "old");
  ASSERT_TRUE(SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
  const MaybeError refused = replaceFileAtomically(path, "new", 0644);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, path + " is read-only; it is not replaced");
  EXPECT_EQ(readWholeFile(path), "old");
  EXPECT_NE(GetFileAttributesW(widen(path).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"settings.json"});
  SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// NTFS allows a name that is not valid UTF-16; the sweep must step over it, not throw.
TEST_F(AtomicFileTest, SweepStepsOverANameThatIsNotValidText) {
  const unsigned long dead = deadProcessId();
  ASSERT_NE(dead, 0u);
  const std::wstring odd = widen(folder_.string()) + L"\\state.json\xD800.tmp";
  const HANDLE file = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system refuses such a name";
  CloseHandle(file);
  writePlain(pathOf("state.json.tmp." + std::to_string(dead) + ".3"), "left by a crash");

  removeLeftoverTemporaries(pathOf("state.json"));

  EXPECT_FALSE(fs::exists(pathOf("state.json.tmp." + std::to_string(dead) + ".3")));
  EXPECT_NE(GetFileAttributesW(odd.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(odd.c_str());
}
#endif

}  // namespace
}  // namespace forgeloom::platform
