#include "ui/window_search.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "ui/linux/common/desktop.h"

// A running instance's status window listens on a socket of the user's runtime folder; a second
// start asks it there to show itself. The other functions have nothing to find on Linux.

namespace qc {

std::uintptr_t ourWindow(bool) { return 0; }

bool focusRunningWindow() {
  const std::string path = showRequestSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    // The window answers one byte once it is shown; a running instance without a window (or one
    // that hangs) lets the bounded wait run out, and the caller says so in words instead.
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    shown = ::poll(&p, 1, 3000) == 1 && ::read(fd, &byte, 1) == 1 && byte == '1';
  }
  ::close(fd);
  return shown;
}

void retireStrayWindow() {}

}  // namespace qc
