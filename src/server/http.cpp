#include "server/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace qc {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool isTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct Sink {
  std::string* body;
  std::size_t limit;
  CURL* curl = nullptr;
  bool sized = false;  // the body's room was reserved
  bool cut = false;    // the limit was reached; the transfer was ended on purpose
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (!sink->sized) {
    // Room for the whole announced body (at most the limit) at once: growing by doubling would
    // hold up to twice a large answer, and the old buffer beside the new one while it moves.
    sink->sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0)
      sink->body->reserve(std::min(sink->limit, static_cast<std::size_t>(announced)));
  }
  std::size_t room = sink->limit - sink->body->size();
  if (n <= room) {
    sink->body->append(data, n);
    return n;
  }
  sink->body->append(data, room);
  sink->cut = true;
  return 0;  // fewer bytes than given ends the transfer: the rest of the body is not wanted
}

struct HeaderSink {
  Headers* headers;
  std::size_t bytes = 0;
};

std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line starts the headers of a new answer (after "100 Continue", for one).
  if (line.starts_with("HTTP/")) {
    sink->headers->clear();
    sink->bytes = 0;
    return n;
  }
  sink->bytes += n;
  if (sink->bytes > 65536) return n;  // keep no more than a sane amount
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  sink->headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// libcurl calls this about once a second while it waits and more often while data flows; a
// non-zero answer ends the transfer.
int stopProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void HttpRequest::setHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

Result<void> checkRequest(const HttpRequest& req) {
  if (req.method.empty() || !std::ranges::all_of(req.method, isTokenChar))
    return fail(fmt::format("invalid method {:?}", clipText(req.method, 40)));
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || !std::ranges::all_of(name, isTokenChar))
      return fail(fmt::format("invalid header field name {:?}", clipText(name, 100)));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(fmt::format("invalid header field value for {:?}", clipText(name, 100)));
  }
  return {};
}

HttpClients::HttpClients() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  storageClient.proxy_ = snapshotClient.proxy_ = apiClient.proxy_;
}

HttpClients::HttpClients(std::chrono::milliseconds api, std::chrono::milliseconds storage,
                         std::chrono::milliseconds snapshot)
    : apiClient(api), storageClient(storage), snapshotClient(snapshot) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  storageClient.proxy_ = snapshotClient.proxy_ = apiClient.proxy_;
}

namespace {

// The sentinel of a libcurl failure that means the network or the server's end, or null for a
// failure of the request itself (a malformed address, an unsupported scheme).
const ErrorId* networkCause(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return &errConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return &errTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return &errTLS;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PROXY:
      return &errTransfer;
    default:
      return nullptr;
  }
}

}  // namespace

std::string redactURL(std::string_view url) {
  // A storage address carries its signature in the query; user info is a password.
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  std::string out;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    out = rest.substr(0, scheme + 3);
    rest.remove_prefix(scheme + 3);
    std::size_t hostEnd = std::min(rest.find('/'), rest.size());
    if (auto at = rest.substr(0, hostEnd).rfind('@'); at != std::string_view::npos)
      rest.remove_prefix(at + 1);
  }
  out += rest;
  return clipText(out, 200);
}

void HttpClients::trustOnly(std::string caFile) {
  for (HttpClient* c : {&apiClient, &storageClient, &snapshotClient}) c->caFile_ = caFile;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& req, std::size_t readLimit) const {
  const std::string what = fmt::format("{} \"{}\"", req.method, redactURL(req.url));
  if (auto ok = checkRequest(req); !ok)
    return fail(Error::wrap(what + ": " + ok.error().message(), ok.error()));
  if (stop_.stop_requested()) return fail(Error::wrap(what + ": stopped", Error(errStopped)));

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(what + ": libcurl could not start a transfer");
  CURL* c = curl.get();

  // Header lines as given. libcurl adds "Accept: */*" and, for a body, a form Content-Type and
  // "Expect: 100-continue" of its own; an empty "Name:" line tells it to leave those out.
  curl_slist* list = nullptr;
  bool hasAccept = false, hasType = false;
  for (const auto& [name, value] : req.headers) {
    hasAccept = hasAccept || equalFold(name, "Accept");
    hasType = hasType || equalFold(name, "Content-Type");
    // "Name;" is libcurl's way to send a header whose value is empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!hasAccept) list = curl_slist_append(list, "Accept:");
  if (!hasType) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headerList(list);

  HttpResponse resp;
  Sink sink{&resp.body, readLimit, c};
  HeaderSink headerSink{&resp.headers};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, writeHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &headerSink);
  // Where no proxy variable is set, the system's proxy (on Windows; libcurl reads the variables).
  // The bypass list is applied here already: libcurl only gets a proxy for a host that uses it.
  const std::optional<ProxyChoice> proxy = proxy_->proxyFor(req.url, stop_);
  if (proxy) curl_easy_setopt(c, CURLOPT_PROXY, proxy->proxy.c_str());
  if (!caFile_.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stopProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop_);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // The body (empty when absent) is sent from memory with its Content-Length.
    const char* data = req.body ? req.body->data() : "";
    const std::size_t size = req.body ? req.body->size() : 0;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, data);
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(Error::wrap(what + ": stopped", Error(errStopped)));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
    std::string reason = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    // The cause first: a text cut to fit a tooltip or a log line still says what went wrong.
    std::string text = reason + " (" + what + ")";
    if (const ErrorId* id = networkCause(rc)) {
      Error noAnswer = Error::wrap(std::move(text), Error(reason, id), &networkError);
      if (outcome_ && *outcome_) (*outcome_)(&noAnswer);
      return fail(std::move(noAnswer));
    }
    return fail(std::move(text));
  }
  if (outcome_ && *outcome_) (*outcome_)(nullptr);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  resp.cut = sink.cut;
  return resp;
}

}  // namespace qc
