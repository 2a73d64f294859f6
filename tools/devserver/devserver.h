#pragma once
// quillmaren-devserver's core: a local HTTP server that speaks the companion's server API.
//
//   POST /api/companion/keys                      issue a device key (201 "key", "key_id")
//   POST /api/companion/ocr/uploads               open an OCR job (201 "id", "upload")
//   PUT  /storage/ocr/<id>?sig=<token>            the storage URL named in "upload"
//   POST /api/companion/ocr/uploads/<id>/complete start recognition (202)
//   GET  /api/companion/ocr/<id>                  job state; "done" with "result"
//   POST /api/lfg-snapshots                       page document + panel image (201 or 422)
//   GET  /control/state                           faults in force and counters (loopback only)
//   POST /control/faults                          change faults with a JSON object (loopback only)
//   POST /control/reset                           clear every fault (loopback only)
//
// Authorised calls carry "Authorization: Bearer <key>"; an unknown key is answered 401 and a
// blocked one 403. Every refusal carries a JSON error body {"error","message"} ("retry_after"
// where a wait applies).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "faults.h"
#include "ocr.h"

namespace qc::devserver {

struct Options {
  std::string host = "127.0.0.1";  // loopback unless asked otherwise
  int port = 8787;                 // 0 = any free port (see DevServer::port)
  std::filesystem::path dataDir = "devserver-data";
  int workers = 1;                              // OCR threads
  std::size_t maxBody = 64u << 20;              // largest request body read, in bytes
  Faults faults;                                // in force from the start
  OcrEngineFactory engine;                      // empty: Tesseract
  std::function<void(const std::string&)> log;  // one line per request; empty: quiet
  std::string keyPrefix;                        // empty: the build's device-key prefix
  // HTTPS with this certificate chain and key (PEM files); both empty: plain HTTP.
  std::string tlsCertFile, tlsKeyFile;
};

class DevServer {
 public:
  // Opens the data folder, binds the address and starts serving on a thread of its own.
  static Result<std::unique_ptr<DevServer>> start(Options opts);
  ~DevServer();  // stops serving and joins the OCR workers

  int port() const;
  std::string baseUrl() const;  // "http://<host>:<port>" ("https" with a certificate)
  FaultBoard& faults();
  // {"faults": …, "counts": {"keys_issued", "ocr_jobs", "ocr_stored", "ocr_done", "ocr_failed",
  //  "uploads_accepted", "uploads_rejected", "uploads_refused"}, "snapshots": <folder>}
  nlohmann::json state() const;

  struct Impl;

 private:
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qc::devserver
