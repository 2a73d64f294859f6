// quillmaren-devserver: a local server with the companion's server API, real OCR and faults on
// demand. See usage() and devserver.h.

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "base/files.h"
#include "devserver.h"
#include "ocr.h"

namespace {

int usage() {
  std::fputs(
      "usage: quillmaren-devserver [--host ADDR] [--port N] [--data DIR] [--workers N]\n"
      "                            [--max-body BYTES] [--port-file FILE] [--quiet]\n"
      "                            [fault flags]\n"
      "  --host ADDR            address to listen on (default 127.0.0.1)\n"
      "  --port N               port (default 8787; 0 picks a free one, see --port-file)\n"
      "  --data DIR             keys and accepted snapshots (default ./devserver-data)\n"
      "  --workers N            OCR threads (default 2)\n"
      "  --port-file FILE       write the port there once listening\n"
      "fault flags (also changeable at run time: POST /control/faults):\n"
      "  --daily-limit-after N  accept N snapshot uploads, then answer 429 daily_limit\n"
      "  --retry-after S        retry_after of that 429 (default 3600)\n"
      "  --disabled             answer snapshot uploads 503 disabled\n"
      "  --revoke-next N        revoke the key of the next N authorised calls (401)\n"
      "  --block                answer 403 and block every key that calls\n"
      "  --ocr-fail CODE        OCR jobs end failed with CODE (e.g. vision_rejected, busy)\n"
      "  --ocr-fail-count N     only the next N jobs fail that way\n"
      "  --ocr-slow             OCR jobs stay running until the fault is cleared\n"
      "  --reject-next N        answer the next N snapshot uploads 422\n"
      "  --drop-next N          drop the connection of the next N requests\n"
      "  --drop-path PREFIX     only requests whose path starts with PREFIX\n",
      stderr);
  // The exit status for a bad command line; --help prints the same text but ignores this value and
  // returns 0. Failures after parsing return 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: it may start the program again from the beginning, which would repeat
  // anything done before it.
  qc::devserver::ensureOneOcrThread(argv);
  using namespace qc;
  devserver::Options opts;
  opts.workers = 2;
  std::string portFile;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i on to the argument it returns, so the loop does not read a value as a flag. With
    // nothing left it throws, and the handler below turns that into the usage text. Call it once
    // per flag.
    auto value = [&]() -> std::string {
      return i + 1 < argc ? argv[++i] : throw std::invalid_argument("value");
    };
    auto number = [&]() -> long long {
      std::string v = value();
      size_t used = 0;
      long long n = std::stoll(v, &used);
      // stoll stops at the first character it cannot use: "80x" gives 80 with used at 2 of 3
      // characters, and is refused. Text that is no number, or one too large, makes stoll itself
      // throw.
      if (used != v.size()) throw std::invalid_argument(v);
      return n;
    };
    try {
      if (a == "--host") {
        opts.host = value();
      } else if (a == "--port") {
        long long p = number();
        // The range is tested on the long long, before the cast to int could change the value. 0
        // is allowed and asks for a free port.
        if (p < 0 || p > 65535) return usage();
        opts.port = static_cast<int>(p);
      } else if (a == "--data") {
        opts.dataDir = value();
      } else if (a == "--workers") {
        long long n = number();
        // The lower bound also keeps a negative number from reaching the engine count.
        if (n < 1 || n > 64) return usage();
        opts.workers = static_cast<int>(n);
      } else if (a == "--max-body") {
        long long n = number();
        // Rejecting small and negative values first matters because the cast below would turn -1
        // into a huge limit.
        if (n < 1024) return usage();
        opts.maxBody = static_cast<std::size_t>(n);
      } else if (a == "--port-file") {
        portFile = value();
      } else if (a == "--quiet") {
        quiet = true;
      } else if (a == "--daily-limit-after") {
        opts.faults.dailyLimitAfter = number();
      } else if (a == "--retry-after") {
        opts.faults.retryAfter = number();
      } else if (a == "--disabled") {
        opts.faults.disabled = true;
      } else if (a == "--revoke-next") {
        opts.faults.revokeNext = number();
      } else if (a == "--block") {
        opts.faults.block = true;
      } else if (a == "--ocr-fail") {
        opts.faults.ocrFail = value();
      } else if (a == "--ocr-fail-count") {
        opts.faults.ocrFailCount = number();
      } else if (a == "--ocr-slow") {
        opts.faults.ocrSlow = true;
      } else if (a == "--reject-next") {
        opts.faults.rejectNext = number();
      } else if (a == "--drop-next") {
        opts.faults.dropNext = number();
      } else if (a == "--drop-path") {
        opts.faults.dropPath = value();
      } else if (a == "--help" || a == "-h") {
        usage();
        return 0;
      } else {
        return usage();
      }
    } catch (const std::exception&) {
      // Catches what value and number throw, so a missing, malformed or overflowing argument ends
      // in the usage text and status 2.
      return usage();
    }
  }
  if (!quiet) {
    opts.log = [](const std::string& line) {
      std::time_t now = std::time(nullptr);
      // The time takes 8 characters and a terminating null, 9 of these 16 bytes.
      char stamp[16];
      std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
      std::fputs(fmt::format("{} {}\n", stamp, line).c_str(), stdout);
      // Output to a pipe or a file is buffered in blocks; without the flush, log lines would show
      // up late.
      std::fflush(stdout);
    };
  }

  // Threads started from here on inherit the blocked signals; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before the server starts its threads. A thread without this mask could receive
  // SIGINT or SIGTERM with the default action, which ends the process at once and skips the
  // orderly shutdown below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = devserver::DevServer::start(opts);
  if (!server) {
    std::fprintf(stderr, "quillmaren-devserver: %s\n", server.error().message().c_str());
    return 1;
  }
  if (!portFile.empty()) {
    // Written only after the start has succeeded, so a script that waits for the file can connect
    // as soon as it appears. The port is asked from the server, because with --port 0 the option
    // does not hold the real number.
    if (auto w = writeFileAtomic(portFile, std::to_string((*server)->port()) + "\n"); !w) {
      std::fprintf(stderr, "quillmaren-devserver: %s\n", w.error().message().c_str());
      return 1;
    }
  }
  std::printf("quillmaren-devserver: listening on %s (data: %s)\n", (*server)->baseUrl().c_str(),
              std::filesystem::absolute(opts.dataDir).string().c_str());
  // Makes the line visible at once to a parent process that reads it through a pipe.
  std::fflush(stdout);

  int sig = 0;
  // A signal that arrived during start-up has stayed pending because of the mask, and is picked up
  // here immediately.
  sigwait(&stopSignals, &sig);
  // Resets the owning pointer inside the result, which destroys the server here, so the message
  // below is printed after the shutdown and not before it.
  server->reset();
  if (!quiet) std::puts("quillmaren-devserver: stopped");
  return 0;
}
