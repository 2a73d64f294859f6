/*
 * Runs a local HTTP or HTTPS server that plays the upload service for the companion and can be
 * told to misbehave. A client gets a device key, opens an OCR job, puts its PNG at the URL in the
 * answer, completes and polls the job, and then posts the snapshot document with the image. Impl
 * holds what the handlers share: the options, the fault board, the keys, the jobs, the snapshot
 * store and the counters. start() must have all of it built and the routes set before the listener
 * thread accepts requests; the destructor stops and joins that thread.
 */
#include "devserver.h"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "build_config.h"
#include "jobs.h"
#include "keys.h"
#include "snapshots.h"

namespace qc::devserver {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxJsonBody = 64u << 10;       // key requests, upload requests, fault changes
// 50,331,648 bytes. openJob holds the announced size against it, before any image is sent.
constexpr std::int64_t kMaxOcrImageBytes = 48 << 20;  // one PNG put to storage

void sendJson(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void sendError(Response& res, int status, std::string_view code, std::string_view message) {
  sendJson(res, status, {{"error", code}, {"message", message}});
}

// Answers the request's headers and then closes the connection in the middle of the body: the
// client sees a transfer that broke off.
void dropConnection(Response& res) {
  // The headers announce 1024 bytes, but the provider writes none and returns false, which makes
  // the library give up the connection.
  res.set_content_provider(
      1024, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; }, nullptr);
}

const char* reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    default:
      return "Request refused";
  }
}

// The last form is an IPv4 loopback client as seen by an IPv6 socket, for example
// ::ffff:127.0.0.1.
bool loopback(const std::string& addr) {
  return addr == "::1" || addr.starts_with("127.") || addr.starts_with("::ffff:127.");
}

// The Host header when it looks like a host and port, so that the storage URL names the address
// the client used; otherwise the bound address.
std::string hostFor(const Request& req, const std::string& fallback) {
  std::string h = req.get_header_value("Host");
  if (h.empty() || h.size() > 255) return fallback;
  for (char c : h) {
    // The header's text is pasted into a URL, so a character that could change the URL's
    // structure, such as a slash or an @, makes the whole header unusable. "localhost:8080" is
    // kept, "a/b" gives the fallback.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return fallback;
  }
  return h;
}

// None means the error answer is already set, so a caller just returns. A body of exactly 65,536
// bytes still passes.
std::optional<json> jsonBody(const Request& req, Response& res) {
  if (req.body.size() > kMaxJsonBody) {
    sendError(res, 413, "too_large", "request body larger than 64 KiB");
    return std::nullopt;
  }
  // Parsing without exceptions yields a discarded value for broken text. It is not an object
  // either, so bad syntax and a valid array or number get the same 400.
  json j = json::parse(req.body, nullptr, false);
  if (!j.is_object()) {
    sendError(res, 400, "bad_request", "the body is not a JSON object");
    return std::nullopt;
  }
  return j;
}

}  // namespace

// The order of the members matters: faults, store and server are built from opts, and http refers
// to what server owns, so each has to come after what it uses.
struct DevServer::Impl {
  Options opts;
  FaultBoard faults;
  std::unique_ptr<KeyRegistry> keys;
  SnapshotStore store;
  std::unique_ptr<OcrJobs> jobs;
  std::unique_ptr<httplib::Server> server;  // an httplib::SSLServer for HTTPS
  httplib::Server& http;
  int port = 0;
  std::thread listener;
  // Set by the listener thread when its accept loop returns, so that start() does not wait forever
  // for a server that ended at once.
  std::atomic<bool> listenEnded{false};
  std::atomic<std::int64_t> keysIssued{0}, uploadsAccepted{0}, uploadsRejected{0}, uploadsRefused{0};

  // The later initialisers read the member opts, since the parameter has been moved from. jobs
  // stays null here; start() fills it in before any handler can run.
  Impl(Options o, std::unique_ptr<KeyRegistry> k)
      : opts(std::move(o)),
        faults(opts.faults),
        keys(std::move(k)),
        store(opts.dataDir / "snapshots"),
        server(makeServer(opts)),
        http(*server) {}

  // An empty certificate name selects plain HTTP. start() has already turned away options with
  // only one of the two files.
  static std::unique_ptr<httplib::Server> makeServer(const Options& o) {
    if (o.tlsCertFile.empty()) return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(o.tlsCertFile.c_str(), o.tlsKeyFile.c_str());
  }
  std::string scheme() const { return opts.tlsCertFile.empty() ? "http" : "https"; }

  std::string hostPort() const {
    std::string host = opts.host.find(':') != std::string::npos ? "[" + opts.host + "]" : opts.host;
    if (host == "0.0.0.0") host = "127.0.0.1";
    return host + ":" + std::to_string(port);
  }

  // The key's number, or none after an answer 401 or 403 has been set.
  std::optional<std::int64_t> authorise(const Request& req, Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::string key = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    KeyCheck k = keys->check(key);
    // Comes before the other checks, so while the fault is on even an unknown key is answered 403.
    // A valid key is also marked as blocked in the registry.
    if (faults.blocked()) {
      if (k.state == KeyState::valid) (void)keys->block(k.id);
      sendError(res, 403, "device_blocked", "이 기기는 업로드가 차단되었습니다 (devserver)");
      return std::nullopt;
    }
    if (k.state == KeyState::unknown) {
      sendError(res, 401, "invalid_key", "unknown device key");
      return std::nullopt;
    }
    if (k.state == KeyState::blocked) {
      sendError(res, 403, "device_blocked", "이 기기는 업로드가 차단되었습니다 (devserver)");
      return std::nullopt;
    }
    // Taken only after the key has passed the checks above, so a request with an unknown or
    // blocked key does not use up a pending revocation.
    if (faults.takeRevoke()) {
      (void)keys->revoke(k.id);
      sendError(res, 401, "key_revoked", "the device key was revoked");
      return std::nullopt;
    }
    return k.id;
  }

  void issueKey(const Request& req, Response& res) {
    auto body = jsonBody(req, res);
    if (!body) return;
    // A missing field reads as null, which is not a string, so absent and wrongly typed values get
    // the same answer without an exception.
    if (!body->value("companion", json()).is_string()) {
      return sendError(res, 400, "bad_request", "\"companion\" is missing");
    }
    if (faults.blocked())
      return sendError(res, 403, "device_blocked", "이 기기는 업로드가 차단되었습니다 (devserver)");
    auto issued = keys->issue((*body)["companion"].get<std::string>());
    if (!issued) return sendError(res, 500, "internal", issued.error().message());
    ++keysIssued;
    sendJson(res, 201, {{"key", issued->key}, {"key_id", issued->id}});
  }

  void openJob(const Request& req, Response& res) {
    auto owner = authorise(req, res);
    if (!owner) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    if (body->value("content_type", json()) != "image/png") {
      return sendError(res, 400, "unsupported_content_type", "\"content_type\" must be \"image/png\"");
    }
    const json size = body->value("size", json());
    // Zero, negative numbers, fractions such as 1.5 and numbers sent as text are all refused here,
    // as is a missing size.
    if (!size.is_number_integer() || size.get<std::int64_t>() <= 0) {
      return sendError(res, 400, "bad_size", "\"size\" must be a positive integer");
    }
    if (size.get<std::int64_t>() > kMaxOcrImageBytes) {
      return sendError(res, 413, "bad_size", "the image is larger than 48 MiB");
    }
    auto made = jobs->create(*owner, size.get<std::int64_t>());
    if (!made) {
      return sendJson(res, 429,
                      {{"error", "busy"}, {"message", "too many OCR jobs are open"}, {"retry_after", 30}});
    }
    const NewJob& job = *made;
    std::string url =
        fmt::format("{}://{}/storage/ocr/{}?sig={}", scheme(), hostFor(req, hostPort()), job.id, job.token);
    sendJson(res, 201,
             {{"id", job.id},
              {"upload", {{"method", "PUT"}, {"url", url}, {"headers", {{"Content-Type", "image/png"}}}}}});
  }

  // Does not call authorise: the token from openJob stands in for the key. It answers in plain
  // text, as a storage service would, not in the JSON of the other routes. The switch has no
  // default, so a new outcome needs a case of its own or the response stays unset.
  void putImage(const Request& req, Response& res) {
    std::string id = req.matches[1];
    auto outcome = jobs->put(id, req.get_param_value("sig"), req.get_header_value("Content-Type"), req.body);
    auto text = [&](int status, const char* message) {
      res.status = status;
      res.set_content(message, "text/plain");
    };
    switch (outcome) {
      case PutOutcome::stored:
        return text(200, "");
      case PutOutcome::unknownJob:
        return text(404, "no such upload");
      case PutOutcome::badToken:
        return text(403, "signature does not match");
      case PutOutcome::badContentType:
        return text(400, "Content-Type must be image/png");
      case PutOutcome::sizeMismatch:
        return text(400, "body size differs from the announced size");
      case PutOutcome::alreadyStored:
        return text(409, "already uploaded");
    }
  }

  void completeJob(const Request& req, Response& res) {
    auto owner = authorise(req, res);
    if (!owner) return;
    std::string id = req.matches[1];
    if (jobs->complete(*owner, id) == CompleteOutcome::unknownJob) {
      return sendError(res, 404, "not_found", "no uploaded OCR job with this id");
    }
    // Read after completing, so the status may already be past "queued"; that word is only the
    // fallback when no state is found.
    auto st = jobs->state(*owner, id);
    sendJson(res, 202, {{"id", id}, {"status", st ? (*st)["status"] : json("queued")}});
  }

  void pollJob(const Request& req, Response& res) {
    auto owner = authorise(req, res);
    if (!owner) return;
    auto st = jobs->state(*owner, req.matches[1].str());
    if (!st) return sendError(res, 404, "not_found", "no OCR job with this id");
    sendJson(res, 200, *st);
  }

  // Checks run from the general to the particular: the key, the service being off (503), the limit
  // (429), then the document (422). The first two after the key count as refused, the last as
  // rejected. An upload held back early does not use up a pending reject fault.
  void uploadSnapshot(const Request& req, Response& res) {
    auto owner = authorise(req, res);
    if (!owner) return;
    if (faults.disabled()) {
      ++uploadsRefused;
      return sendError(res, 503, "disabled", "스냅샷 수집이 일시 중단되었습니다 (devserver)");
    }
    if (auto wait = faults.limitReached()) {
      ++uploadsRefused;
      return sendJson(
          res, 429,
          {{"error", "daily_limit"}, {"message", "오늘 업로드 한도에 도달했습니다"}, {"retry_after", *wait}});
    }
    auto reject = [&](const std::string& why) {
      ++uploadsRejected;
      sendError(res, 422, "invalid_snapshot", why);
    };
    if (faults.takeReject()) return reject("refused on request (devserver fault)");
    if (!req.is_multipart_form_data()) return reject("the body is not a multipart form");
    // A part missing from the form comes back with empty content, which then goes through
    // checkSnapshot like any other.
    std::string document = req.get_file_value("snapshot").content;
    std::string png = req.get_file_value("image").content;
    if (auto ok = checkSnapshot(document, png); !ok) return reject(ok.error().message());
    auto stored = store.store(document, png);
    if (!stored) return sendError(res, 500, "internal", stored.error().message());
    // Booked only once the store has succeeded, so refused, rejected and failed uploads do not
    // count. A duplicate is booked and counted like a new one; only its status differs, 200
    // instead of 201.
    faults.bookUpload();
    ++uploadsAccepted;
    sendJson(res, stored->duplicate ? 200 : 201, {{"id", stored->name}, {"status", "stored"}});
  }

  // Serves all three control routes. /control/state matches neither branch and just reports; the
  // other two report the state after their change. A reset touches the faults only and leaves the
  // counters running.
  void control(const Request& req, Response& res) {
    if (req.path == "/control/faults") {
      auto body = jsonBody(req, res);
      if (!body) return;
      if (auto r = faults.update(*body); !r) return sendError(res, 400, "bad_request", r.error().message());
    } else if (req.path == "/control/reset") {
      faults.reset();
    }
    sendJson(res, 200, stateJson());
  }

  // The counters are read one after another while other handlers may be raising them, so under
  // load the numbers need not belong to a single moment.
  json stateJson() const {
    JobCounts c = jobs->counts();
    return {{"faults", faultsToJson(faults.current())},
            {"counts",
             {{"keys_issued", keysIssued.load()},
              {"ocr_jobs", c.created},
              {"ocr_stored", c.stored},
              {"ocr_done", c.done},
              {"ocr_failed", c.failed},
              {"uploads_accepted", uploadsAccepted.load()},
              {"uploads_rejected", uploadsRejected.load()},
              {"uploads_refused", uploadsRefused.load()}}},
            {"snapshots", store.dir().string()}};
  }

  void routes() {
    // The library itself answers a larger body with 413 and no content; the error handler below
    // then supplies the JSON.
    http.set_payload_max_length(opts.maxBody);
    // Runs before every route. Control paths are decided first and never reach the drop fault, so
    // a test can still change the faults while connections are being dropped.
    http.set_pre_routing_handler([this](const Request& req, Response& res) {
      if (req.path.starts_with("/control/")) {
        if (loopback(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, 403, "forbidden", "the control endpoint answers loopback clients only");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (faults.takeDrop(req.path)) {
        dropConnection(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Whatever leaves without a body (unknown path, wrong method, body too large) gets an error body.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
      // An error that a handler wrote itself already has a body and must go out unchanged.
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      const char* code = res.status == 404   ? "not_found"
                         : res.status == 413 ? "too_large"
                         : res.status == 405 ? "method_not_allowed"
                                             : "bad_request";
      sendError(res, res.status, code, reason(res.status));
      return httplib::Server::HandlerResponse::Handled;
    }));
    // Turns an exception that escapes a handler into a 500 with the usual JSON error, carrying the
    // exception's text when it has one.
    http.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
      std::string what = "internal error";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      sendError(res, 500, "internal", what);
    });
    if (opts.log) {
      http.set_logger([log = opts.log](const Request& req, const Response& res) {
        log(fmt::format("{} {} → {}", req.method, req.path, res.status));
      });
    }
    http.Post("/api/companion/keys", [this](const Request& q, Response& r) { issueKey(q, r); });
    http.Post("/api/companion/ocr/uploads", [this](const Request& q, Response& r) { openJob(q, r); });
    http.Post(R"(/api/companion/ocr/uploads/([A-Za-z0-9_-]+)/complete)",
              [this](const Request& q, Response& r) { completeJob(q, r); });
    // The captured group is the job's id, and it cannot contain a slash. A GET of
    // /api/companion/ocr/uploads matches as well, with "uploads" taken as the id.
    http.Get(R"(/api/companion/ocr/([A-Za-z0-9_-]+))",
             [this](const Request& q, Response& r) { pollJob(q, r); });
    http.Put(R"(/storage/ocr/([A-Za-z0-9_-]+))", [this](const Request& q, Response& r) { putImage(q, r); });
    http.Post("/api/lfg-snapshots", [this](const Request& q, Response& r) { uploadSnapshot(q, r); });
    http.Get("/control/state", [this](const Request& q, Response& r) { control(q, r); });
    http.Post("/control/faults", [this](const Request& q, Response& r) { control(q, r); });
    http.Post("/control/reset", [this](const Request& q, Response& r) { control(q, r); });
  }
};

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Every failure comes back as a Result, and none can occur after the listener thread has started,
// so a failed start leaves no thread running. The data folder is created first because the key
// file lies in it.
Result<std::unique_ptr<DevServer>> DevServer::start(Options opts) {
  std::error_code ec;
  std::filesystem::create_directories(opts.dataDir, ec);
  if (ec) return fail("devserver: cannot create " + opts.dataDir.string() + ": " + ec.message());
  if (opts.keyPrefix.empty()) opts.keyPrefix = QC_DEVICE_KEY_PREFIX;
  if (!opts.engine) opts.engine = [] { return makeTesseractEngine(); };
  auto keys = KeyRegistry::open(opts.dataDir / "keys.json", opts.keyPrefix);
  if (!keys) return fail(keys.error());

  // True when exactly one of the two is given. It has to come before Impl is built, which picks
  // the server type by the certificate alone.
  if (opts.tlsCertFile.empty() != opts.tlsKeyFile.empty())
    return fail("devserver: HTTPS needs both a certificate file and a key file");
  auto impl = std::make_unique<Impl>(std::move(opts), std::move(*keys));
  // The TLS server reports a bad certificate or key through is_valid() rather than by throwing.
  // opts has been moved from by now, so the names come from impl->opts.
  if (!impl->server->is_valid())
    return fail("devserver: cannot load the certificate " + impl->opts.tlsCertFile + " and key " +
                impl->opts.tlsKeyFile);
  impl->jobs = std::make_unique<OcrJobs>(impl->opts.engine, impl->opts.workers, impl->faults);
  impl->routes();
  // Port 0 lets the system choose, and the library returns the port it got. impl->port must be set
  // before the thread starts, as the handlers build storage URLs from it.
  if (impl->opts.port == 0) {
    impl->port = impl->http.bind_to_any_port(impl->opts.host);
    if (impl->port <= 0) return fail("devserver: cannot listen on " + impl->opts.host);
  } else {
    if (!impl->http.bind_to_port(impl->opts.host, impl->opts.port)) {
      return fail(fmt::format("devserver: cannot listen on {}:{}", impl->opts.host, impl->opts.port));
    }
    impl->port = impl->opts.port;
  }
  // The unique_ptr is moved into the DevServer below while the thread runs, but the Impl it owns
  // stays at the same address, so the thread keeps the plain pointer.
  Impl* p = impl.get();
  impl->listener = std::thread([p] {
    p->http.listen_after_bind();
    p->listenEnded = true;
  });
  // stop() only takes effect once the accept loop runs; wait for it so that a server stopped at
  // once still ends.
  while (!impl->http.is_running() && !impl->listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

DevServer::~DevServer() {
  // Stopping ends the accept loop, and only then can the join return. The thread uses Impl, so it
  // has to be finished before impl_ is destroyed.
  impl_->http.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

int DevServer::port() const { return impl_->port; }
std::string DevServer::baseUrl() const { return impl_->scheme() + "://" + impl_->hostPort(); }
FaultBoard& DevServer::faults() { return impl_->faults; }
// The same JSON that /control/state answers with, for a caller in the same process.
json DevServer::state() const { return impl_->stateJson(); }

}  // namespace qc::devserver
