#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/priority.h"

namespace qc {

namespace {

// From linux/ioprio.h, which not every C library exposes: the class sits above 13 bits of data,
// and "who" 0 with IOPRIO_WHO_PROCESS names the calling thread.
constexpr int kIOPrioWhoProcess = 1;
constexpr int kIOPrioClassIdle = 3;
constexpr int kIOPrioClassShift = 13;

}  // namespace

bool enterBackgroundPriority() {
  sched_param param{};
  param.sched_priority = 0;
  const bool cpu = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
  const bool io = syscall(SYS_ioprio_set, kIOPrioWhoProcess, 0, kIOPrioClassIdle << kIOPrioClassShift) == 0;
  return cpu && io;
}

bool atBackgroundPriority() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy != SCHED_IDLE) return false;
  const long io = syscall(SYS_ioprio_get, kIOPrioWhoProcess, 0);
  return io >= 0 && (io >> kIOPrioClassShift) == kIOPrioClassIdle;
}

}  // namespace qc
