// What tests can do only where the system lets them (Linux, as root): a small tmpfs, bind mounts
// and immutable files, each undone when its object goes. Where the system refuses, error() says
// why, for the test to skip with.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace vantry::test {

class Mount {
 public:
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 protected:
  explicit Mount(std::string path) : path_(std::move(path)) {}
  void mounted(int rc, const char* what) {
    mounted_ = rc == 0;
    error_ = mounted_ ? "" : std::string(what) + ": " + strerror(errno);
  }
  std::string path_, error_;
  bool mounted_ = false;
};

// A tmpfs of its own at path.
class SmallFileSystem : public Mount {
 public:
  SmallFileSystem(const std::string& path, const std::string& size) : Mount(path) {
    std::filesystem::create_directories(path);
    mounted(::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()), "mount tmpfs");
  }
  // What statvfs says a writer may still put there.
  uint64_t available() const {
    struct statvfs st;
    return ::statvfs(path_.c_str(), &st) == 0 ? uint64_t(st.f_bavail) * st.f_frsize : 0;
  }
};

// The directory source seen again at target, read-only when asked.
class BindMount : public Mount {
 public:
  BindMount(const std::string& source, const std::string& target, bool readOnly = false) : Mount(target) {
    std::filesystem::create_directories(target);
    mounted(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), "mount --bind");
    if (mounted_ && readOnly &&
        ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      error_ = std::string("mount -o remount,bind,ro: ") + strerror(errno);
    }
  }
};

// A file that nobody may change or remove, root included (the immutable attribute).
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) {
    set_ = change(true);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  ~ImmutableFile() {
    if (set_) (void)change(false);
  }
  const std::string& error() const { return error_; }

 private:
  bool change(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) error_ = std::string("set the immutable attribute: ") + strerror(errno);
    if (fd >= 0) ::close(fd);
    return done;
  }
  std::string path_, error_;
  bool set_ = false;
};

}  // namespace vantry::test
#endif
