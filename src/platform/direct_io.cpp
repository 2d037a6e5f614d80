#include "platform/direct_io.h"

namespace vantry::platform {

DirectFile::DirectFile(DirectFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), direct_(other.direct_), writable_(other.writable_) {
  other.handle_ = -1;
}

DirectFile& DirectFile::operator=(DirectFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    direct_ = other.direct_;
    writable_ = other.writable_;
    other.handle_ = -1;
  }
  return *this;
}

DirectFile::~DirectFile() { (void)Close(); }

}  // namespace vantry::platform
