/*
 * Builds the address in the constructor and marks it valid only once a whole, zero-terminated path
 * is in place; each earlier return leaves it invalid. The opened folder has one owner: a move
 * hands the descriptor over and leaves the source invalid, and assignment closes the folder held
 * before.
 */
#include "platform/UnixSocketAddress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace tavo::platform {

UnixSocketAddress::UnixSocketAddress(const std::string& path) {
  address_.sun_family = AF_UNIX;
  if (path.empty() || path.find('\0') != std::string::npos) return;
  std::string named = path;
  // On Linux sun_path holds 108 bytes with the terminating zero: 107 characters still fit, 108 go
  // through the folder.
  if (named.size() >= sizeof address_.sun_path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return;
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    named = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
    // The name alone can still be too long; the folder is then given up at once.
    if (named.size() >= sizeof address_.sun_path) {
      Close();
      return;
    }
  }
  std::memcpy(address_.sun_path, named.c_str(), named.size() + 1);
  valid_ = true;
}

UnixSocketAddress::~UnixSocketAddress() { Close(); }

UnixSocketAddress::UnixSocketAddress(UnixSocketAddress&& other) noexcept
    : address_(other.address_), folder_(std::exchange(other.folder_, -1)), valid_(std::exchange(other.valid_, false)) {}

UnixSocketAddress& UnixSocketAddress::operator=(UnixSocketAddress&& other) noexcept {
  if (this != &other) {
    Close();
    address_ = other.address_;
    folder_ = std::exchange(other.folder_, -1);
    valid_ = std::exchange(other.valid_, false);
  }
  return *this;
}

void UnixSocketAddress::Close() {
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

}  // namespace tavo::platform
