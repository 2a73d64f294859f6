#include "server/api.h"

#include "server/errors.h"

namespace qc {

Result<HttpResponse> Api::authorized(const HttpClient& client, std::size_t readLimit, const Build& build) {
  for (int attempt = 1;; ++attempt) {
    auto key = keys_.deviceKey();
    if (!key) return fail(key.error());
    auto req = build(*key);
    if (!req) return fail(req.error());
    req->setHeader("Accept", "application/json");
    req->setHeader("Authorization", "Bearer " + *key);
    auto resp = client.send(*req, readLimit);
    if (!resp) return resp;
    if (resp->status != 401 && resp->status != 403) {
      keys_.keyAccepted();
      return resp;
    }

    Error rejected = keys_.keyRejected(resp->status, resp->body);
    if (!is(rejected, errKeyInvalid)) return fail(std::move(rejected));
    if (attempt == 2) return fail(keys_.newKeyRefused());
  }
}

Result<HttpResponse> Api::apiCall(std::string_view method, std::string_view path,
                                  const std::optional<nlohmann::json>& body) {
  std::optional<std::string> bytes;
  if (body) {
    try {
      bytes = body->dump();
    } catch (const nlohmann::json::exception&) {
      bytes = std::string();  // a value that cannot be written (invalid UTF-8) goes as an empty body
    }
  }
  const std::string url = config_.baseURL + std::string(path);
  return authorized(http_.apiClient, kApiReadLimit, [&](const std::string&) -> Result<HttpRequest> {
    HttpRequest req{.method = std::string(method), .url = url, .body = bytes};
    if (bytes) req.setHeader("Content-Type", "application/json");
    return req;
  });
}

}  // namespace qc
