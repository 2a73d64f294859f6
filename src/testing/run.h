#pragma once
// Runs a program as a user would: its own environment, working folder and captured output.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qc::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program started in the background; finish() waits for it and collects its output.
class Spawned {
 public:
  // Starts `exe` with `args` in `cwd`. The environment is this process's, less DISPLAY and
  // WAYLAND_DISPLAY (no dialogs in tests), with `set` applied (an empty value is kept as empty)
  // and the names in `unset` removed.
  Spawned(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::map<std::string, std::string>& set = {}, const std::vector<std::string>& unset = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || set.count(key)) continue;
      bool drop = false;
      for (const auto& u : unset) drop = drop || u == key;
      if (!drop) envs.push_back(kv);
    }
    for (const auto& [k, v] : set) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStore{exe.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);

    static int serial = 0;
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(serial++);
    outPath_ = std::filesystem::temp_directory_path() / ("qc_run_out_" + tag);
    errPath_ = std::filesystem::temp_directory_path() / ("qc_run_err_" + tag);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Spawned() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // What it has written to standard output so far.
  std::string outSoFar() const { return slurp(outPath_); }

  // Waits for the program to end; its exit status (-1 when it did not exit normally) and output.
  RunResult finish() {
    RunResult r;
    if (pid_ > 0) {
      int ws = 0;
      waitpid(pid_, &ws, 0);
      r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      pid_ = -1;
    }
    r.out = slurp(outPath_);
    r.err = slurp(errPath_);
    std::filesystem::remove(outPath_);
    std::filesystem::remove(errPath_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path outPath_, errPath_;
};

// Runs `exe` as Spawned does and waits for it.
inline RunResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const std::map<std::string, std::string>& set = {},
                            const std::vector<std::string>& unset = {}) {
  return Spawned(exe, args, cwd, set, unset).finish();
}

}  // namespace qc::testing
