#pragma once
// The address of a local (Unix) socket for a path of any length.
//
// A socket address holds a path of at most 107 bytes. A longer path is named
// through its folder: the folder is opened, and the address becomes
// /proc/self/fd/N/NAME, which the kernel resolves at bind, connect and send
// while the folder stays open. The address keeps the folder open for its own
// life; a listening socket's owner keeps the address as long as it listens.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace tavo::platform {

class UnixSocketAddress {
public:
  // An address that names nothing (Valid() is false).
  UnixSocketAddress() = default;
  // The address of path; not valid when path is empty, when it ends in a
  // separator, "." or "..", or when its folder cannot be opened.
  explicit UnixSocketAddress(const std::string& path);
  ~UnixSocketAddress();
  UnixSocketAddress(UnixSocketAddress&& other) noexcept;
  UnixSocketAddress& operator=(UnixSocketAddress&& other) noexcept;
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

  bool Valid() const { return valid_; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t Size() const { return sizeof address_; }
  // The path in the address (the path itself, or the one through the opened
  // folder): good for lstat, chmod and unlink while the address lives.
  const char* Path() const { return address_.sun_path; }
  // Whether the path is named through its opened folder.
  bool ThroughFolder() const { return folder_ >= 0; }

private:
  void Close();

  sockaddr_un address_{};
  int folder_ = -1;
  bool valid_ = false;
};

}  // namespace tavo::platform
