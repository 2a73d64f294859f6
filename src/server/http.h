#pragma once
// HTTP exchanges on libcurl: one easy handle per request, a time limit for the whole exchange
// (connect, send, wait, read), a read limit past which the answer body is cut without error, and
// only http and https allowed. Proxies come from libcurl's usual environment variables
// (http_proxy, https_proxy, no_proxy, ...); everything else is libcurl's default behaviour.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "server/proxy.h"

namespace qc {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Why no answer arrived. Every such failure is a networkError whose cause is one of the four
// sentinels, and the sentinel's cause is libcurl's own text: callers decide by the kind or the
// sentinel, the log keeps the whole text.
inline constexpr ErrorId networkError{"networkError"};
inline constexpr ErrorId errConnect{"connect"};    // the server could not be reached (name, refused, proxy)
inline constexpr ErrorId errTimeout{"timeout"};    // the exchange ran past its time limit
inline constexpr ErrorId errTLS{"tls"};            // the secure connection failed or was not trusted
inline constexpr ErrorId errTransfer{"transfer"};  // the connection broke during the exchange

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", ...
  std::string url;
  Headers headers;                  // sent exactly as given; nothing is added but Host and Content-Length
  std::optional<std::string> body;  // absent: no body

  // Replaces every header of that name (compared without regard to ASCII case) with one value.
  void setHeader(std::string_view name, std::string value);
};

struct HttpResponse {
  int status = 0;
  std::string body;  // at most the read limit
  bool cut = false;  // the body was longer than the read limit: `body` is its beginning
  Headers headers;   // of the final answer

  // The first header of that name (compared without regard to ASCII case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// Read limits of the answer body.
inline constexpr std::size_t kKeyReadLimit = 65536;       // key issue
inline constexpr std::size_t kApiReadLimit = 33554432;    // every authorised JSON call
inline constexpr std::size_t kStorageReadLimit = 4096;    // the image transfer to storage
inline constexpr std::size_t kSnapshotReadLimit = 65536;  // the snapshot upload

// Checks what libcurl would otherwise send unchecked: a method of letters only, header names
// of token characters, and no line break or NUL in any header value.
Result<void> checkRequest(const HttpRequest& req);

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout)
      : timeout_(timeout), proxy_(std::make_shared<SystemProxy>()) {}

  // Sends the request and reads at most `readLimit` bytes of the answer body. Any status is an
  // answer; an error means no answer arrived: a networkError (no connection, time limit, broken
  // connection, untrusted certificate) or a request that could not be made. Once a
  // stop is requested on the client's stop token, the exchange in flight is cut within about a
  // second and new ones are refused, with an error that is errStopped.
  Result<HttpResponse> send(const HttpRequest& req, std::size_t readLimit) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  void stopOn(std::stop_token stop) { stop_ = std::move(stop); }

  // Told the outcome of every exchange: null when an answer arrived (any status), the
  // networkError when none did. Not told about requests refused before sending or cut by a stop.
  using Outcome = std::function<void(const Error* noAnswer)>;

 private:
  friend struct HttpClients;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<const Outcome> outcome_;  // set before any exchange, then only read
  std::string caFile_;                      // empty: the system's certificate store (set only by tests)
  std::stop_token stop_;
  // The system's proxy settings, with what a proxy script answered for each host; shared by
  // the three clients of the program.
  std::shared_ptr<SystemProxy> proxy_;
};

// The three clients of the program, shared by every task (send is safe from several at once).
struct HttpClients {
  HttpClients();  // initialises libcurl once per process
  HttpClients(std::chrono::milliseconds api, std::chrono::milliseconds storage,
              std::chrono::milliseconds snapshot);

  HttpClient apiClient{std::chrono::seconds(60)};       // key issue and the OCR job calls
  HttpClient storageClient{std::chrono::seconds(120)};  // the image transfer to storage
  HttpClient snapshotClient{std::chrono::seconds(90)};  // the snapshot upload

  // Tests only: trust exactly the certificates in this PEM file instead of the system's store,
  // so that a loopback HTTPS server with a certificate made for the test can be reached.
  void trustOnly(std::string caFile);
  // Every exchange of the three clients is told to `outcome` (set once, before any exchange).
  void observe(HttpClient::Outcome outcome) {
    auto shared = std::make_shared<const HttpClient::Outcome>(std::move(outcome));
    apiClient.outcome_ = shared;
    storageClient.outcome_ = shared;
    snapshotClient.outcome_ = shared;
  }
  // Every exchange of the three clients ends when a stop is requested on `stop` (the program quits).
  void stopOn(const std::stop_token& stop) {
    apiClient.stopOn(stop);
    storageClient.stopOn(stop);
    snapshotClient.stopOn(stop);
  }
};

// The URL as errors quote it: scheme, host, port and path, without user info, query or fragment
// (a storage address carries its signature in the query), cut after 200 characters.
std::string redactURL(std::string_view url);

}  // namespace qc
