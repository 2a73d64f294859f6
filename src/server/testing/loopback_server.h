#pragma once
// For tests: an HTTP server on 127.0.0.1 and an ephemeral port that plays the Quillmaren
// server (and its storage). Each route answers from a script of replies, or from a function;
// every request is recorded.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qc::testing {

class LoopbackServer {
 public:
  struct Part {
    std::string name, filename, contentType, content;
    bool operator==(const Part&) const = default;
  };
  struct Request {
    std::string method, path, body;  // path decoded from percent-encoding
    httplib::Headers headers;
    std::string target;       // the request line's target as sent
    std::vector<Part> parts;  // of a multipart form, in order; its body is then their contents
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    std::chrono::milliseconds delay{0};  // before answering
  };
  using Handler = std::function<Reply(const Request&)>;

  // Where a server that speaks HTTPS finds its certificate chain and key (PEM files).
  struct Tls {
    std::string certFile, keyFile;
  };

  LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  explicit LoopbackServer(const Tls& tls)
      : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
        https_(true) {
    start();
  }
#endif
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }

  // The address, with "https" for a server made with a certificate; `host` may be "localhost".
  std::string url(const std::string& host = "127.0.0.1") const {
    return (https_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }

 private:
  void start() {
    auto contentHandler = [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
      std::string body;
      std::vector<Part> parts;
      if (req.is_multipart_form_data()) {
        // httplib parses the form itself (and refuses one that is not well-formed).
        reader(
            [&](const httplib::MultipartFormData& file) {
              parts.push_back({file.name, file.filename, file.content_type, ""});
              return true;
            },
            [&](const char* data, size_t len) {
              parts.back().content.append(data, len);
              body.append(data, len);
              return true;
            });
      } else {
        reader([&](const char* data, size_t len) {
          body.append(data, len);
          return true;
        });
      }
      serve(req, std::move(body), res, std::move(parts));
    };
    // The server waits for a slow reader as long as the slowest client's own time limit allows:
    // its default of 5 s for each write cut large answers short when a loaded machine (or Wine's
    // sockets) keeps the client from reading for a while, which no test means to show.
    server_->set_write_timeout(std::chrono::seconds(120));
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { serve(req, req.body, res); });
    server_->Post(".*", contentHandler);
    server_->Put(".*", contentHandler);
    server_->Delete(".*", contentHandler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing to a server whose loop has not started yet: wait for the loop.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 public:
  // Answers "METHOD path" with the replies in turn; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    scripts_[method + " " + path] = std::deque<Reply>(replies.begin(), replies.end());
    handlers_.erase(method + " " + path);
  }
  void on(const std::string& method, const std::string& path, Handler h) {
    std::lock_guard lock(mu_);
    handlers_[method + " " + path] = std::move(h);
    scripts_.erase(method + " " + path);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<Request> requests(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  int count(const std::string& method, const std::string& path) const {
    return static_cast<int>(requests(method, path).size());
  }

 private:
  void serve(const httplib::Request& req, std::string body, httplib::Response& res,
             std::vector<Part> parts = {}) {
    Request r{req.method, req.path, std::move(body), req.headers, req.target, std::move(parts)};
    Reply reply{.status = 404, .body = ""};
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
      const std::string route = r.method + " " + r.path;
      if (auto it = handlers_.find(route); it != handlers_.end()) {
        handler = it->second;
      } else if (auto s = scripts_.find(route); s != scripts_.end() && !s->second.empty()) {
        reply = s->second.front();
        if (s->second.size() > 1) s->second.pop_front();
      }
    }
    if (handler) reply = handler(r);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, "application/json");
  }

  std::unique_ptr<httplib::Server> server_;
  bool https_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;  // guards scripts_, handlers_, requests_
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> requests_;
};

}  // namespace qc::testing
