#pragma once
// A small file system of its own for tests of full and read-only disks: a tmpfs of a given size
// mounted over a fresh folder, unmounted when the fixture goes. Mounting needs privileges (root
// in CI); without them the fixture reports why, and the test skips. Linux only.

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_path.h"

namespace forgeloom::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    // A private mount namespace, when it can be had, makes the mount vanish with the process
    // even if a test crashes; children (the program under test) still see it.
    if (::unshare(CLONE_NEWNS) == 0) {
      (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return why_; }
  const std::filesystem::path& path() const { return folder_.path(); }

  // Takes up to `bytes` of the free space in a file of its own (less when the disk fills first).
  void fill(const std::string& name, std::size_t bytes) const {
    std::ofstream out(folder_.path() / name, std::ios::binary);
    const std::string block(4096, 'f');
    for (std::size_t written = 0; written < bytes && out; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Fills every byte that is left.
  void fillUp(const std::string& name) const { fill(name, std::size_t{1} << 40); }

  // Makes the whole file system read-only, or writable again. False when the remount fails.
  bool setReadOnly(bool readOnly) const {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  TempDir folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace forgeloom::testing
#endif
