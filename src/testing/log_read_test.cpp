// The log as the tests read it, while the program's tasks still write to it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

constexpr int kTasks = 3;
constexpr int kLinesEach = 2000;

std::string lineOf(int task, int i) {
  return fmt::format("task {} line {} {}", task, i, std::string(i % 40, 'x'));
}

// "" when `lines` are whole lines of the tasks, each task's in the order written (a last line
// still being written may be marked unfinished); else what is wrong.
std::string problemIn(const std::vector<std::string>& lines, bool finished) {
  std::vector<int> next(kTasks, 0);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (!finished && k + 1 == lines.size() && l.starts_with(testing::kUnfinishedLine)) break;
    int task = -1, i = -1;
    if (std::sscanf(l.c_str(), "task %d line %d", &task, &i) != 2 || task < 0 || task >= kTasks ||
        i != next[task] || l != lineOf(task, i)) {
      return "line " + std::to_string(k + 1) + " of " + std::to_string(lines.size()) + " is \"" + l + "\"";
    }
    ++next[task];
  }
  return "";
}

// Reading never moves the place where the next line goes: no line is lost, torn or written over,
// however the reads fall between the writes.
TEST(LogReading, ReadingWhileTasksWriteLeavesEveryLineWholeAndInItsPlace) {
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    Logger log(clock, out);
    std::atomic<int> done{0};
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kLinesEach; ++i) log.line(lineOf(t, i));
        done.fetch_add(1);
      });
    }
    int reads = 0;
    std::string problem;
    while (done.load() < kTasks && problem.empty()) {
      problem = problemIn(testing::logLines(out), /*finished=*/false);
      ++reads;
    }
    EXPECT_EQ(problem, "") << "while reading (read " << reads << ")";
  }
  const std::vector<std::string> lines = testing::logLines(out);
  EXPECT_EQ(lines.size(), static_cast<size_t>(kTasks * kLinesEach));
  EXPECT_EQ(problemIn(lines, /*finished=*/true), "");
  std::fclose(out);
}

// A log without a line says so, rather than giving nothing to compare.
TEST(LogReading, TheLastLineOfAnEmptyLogSaysItIsEmpty) {
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(testing::lastLogLine(out), "<the log is empty>");
  EXPECT_TRUE(testing::logLines(out).empty());
  Logger log(clock, out);
  log.line("종료");
  EXPECT_EQ(testing::lastLogLine(out), "종료");
  // A line whose break has not been written yet is not taken for a whole line.
  std::fputs("12:00:00 감시 중: C:\\shots", out);
  std::fflush(out);
  EXPECT_EQ(testing::lastLogLine(out), std::string(testing::kUnfinishedLine) + "12:00:00 감시 중: C:\\shots");
  std::fclose(out);
}

}  // namespace
}  // namespace qc
