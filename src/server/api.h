#pragma once
// Authorised calls to the server: the device key attached as a bearer token, one more attempt
// with a fresh key after a 401, and the JSON calls of the OCR job protocol.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/device_key.h"
#include "server/http.h"
#include "status/config.h"

namespace qc {

class Api {
 public:
  // Makes the request for a given key text, or fails.
  using Build = std::function<Result<HttpRequest>(const std::string& key)>;

  Api(const Config& config, DeviceKeys& keys, const HttpClients& http)
      : config_(config), keys_(keys), http_(http) {}

  // Sends the request built for the current key with "Accept: application/json" and
  // "Authorization: Bearer <key>", reading at most `readLimit` bytes of the answer. Every status
  // is an answer, except that 401 and 403 go to the device key: a 403 fails with a blockedError;
  // a 401 deletes the key and the request is built and sent once more with a new one; a second
  // 401 fails with a keyError (DeviceKeys::newKeyRefused: a back-off that grows while new keys
  // keep being refused). Any other answer tells the device key that the key works. Fails without
  // sending when no key can be had, and with the client's error when no answer arrives.
  Result<HttpResponse> authorized(const HttpClient& client, std::size_t readLimit, const Build& build);

  // `method` baseURL+`path` with the compact JSON of `body` (keys in ascending order,
  // "Content-Type: application/json"), or without a body; through authorized with the API
  // client and its 32 MiB read limit.
  Result<HttpResponse> apiCall(std::string_view method, std::string_view path,
                               const std::optional<nlohmann::json>& body);

 private:
  const Config& config_;
  DeviceKeys& keys_;
  const HttpClients& http_;
};

}  // namespace qc
