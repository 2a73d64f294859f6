#include "base/tasks.h"

#include <system_error>
#include <utility>

namespace qc {

TaskGroup::~TaskGroup() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.request_stop();
  // The jthreads join as the vector goes.
}

bool TaskGroup::start(std::function<void(std::stop_token)> work) {
  std::vector<Task> ended;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    // The ended ones are taken out here and joined below, outside the lock.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::jthread thread([work = std::move(work), done](std::stop_token stop) {
        work(stop);
        done->store(true);
      });
      tasks_.push_back(Task{std::move(done), std::move(thread)});
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  return started;
}

}  // namespace qc
