#include "base/files.h"

#include "base/paths.h"

namespace qc {

Result<void> makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return fail("mkdir " + pathText(dir) + ": " + ec.message());
  return {};
}

Result<FileLock> FileLock::acquire(const fs::path& path, Clock& clock, nanoseconds limit,
                                   std::stop_token stop) {
  using namespace std::chrono_literals;
  const SteadyPoint deadline = clock.steadyNow() + limit;
  while (true) {
    auto got = tryAcquire(path);
    if (!got) return fail(got.error());
    if (*got) return std::move(**got);
    // Only a wait ends on a stop: a free lock is taken even while the program quits.
    if (stop.stop_requested()) return fail(Error::wrap(pathText(path) + ": stopped", Error(errStopped)));
    if (clock.steadyNow() >= deadline)
      return fail(Error(pathText(path) + ": held by another process", &errLockBusy));
    if (!clock.sleepFor(20ms, stop))
      return fail(Error::wrap(pathText(path) + ": stopped", Error(errStopped)));
  }
}

}  // namespace qc
