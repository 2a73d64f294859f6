#pragma once
// Threads whose work may outlast the call, or the object, that began it: a message box that stays
// until the user closes it, a desktop notice the notification service is slow to take. The group
// owns each thread until the group goes, then requests their stop and joins them; the threads
// that have ended are joined as new ones start.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qc {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Requests every task's stop and waits for each.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `work` on a thread of its own, with the stop token the group requests when it goes.
  // False when no thread could be made (the work is then not done).
  bool start(std::function<void(std::stop_token)> work);

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
    std::jthread thread;
  };
  std::mutex mu_;  // guards tasks_
  std::vector<Task> tasks_;
};

}  // namespace qc
