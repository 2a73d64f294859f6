#pragma once
// Everything of the server client that lives for the whole process, built once by main (and by
// tests, each with its own store, clock and clients) and handed on by reference.

#include "server/api.h"
#include "server/device_key.h"
#include "server/http.h"
#include "server/key_store.h"
#include "server/ocr_jobs.h"
#include "server/upload.h"
#include "server/upload_pause.h"

namespace qc {

struct Server {
  // `stop` is the program's stop signal: once it is requested every exchange in flight is cut,
  // the OCR poll wakes and the outbox flush ends between pairs.
  Server(const Config& config, Clock& clock, Logger& log, Status& status, tokenStore& store,
         HttpClients clients = HttpClients(), std::stop_token stop = {})
      : http(withStop(clients, stop)),
        keys(config, clock, log, status, store, http, pause),
        api(config, keys, http),
        ocr(clock, keys, api, http, stop),
        upload(config, clock, log, status, keys, api, http, pause, stop) {
    // Whether the server answers shows in the status: no answer for a network reason makes the
    // connection unreachable, any answer ends that.
    http.observe([&status](const Error* noAnswer) {
      if (noAnswer != nullptr) {
        status.serverUnreachable();
      } else {
        status.serverReached();
      }
    });
  }

  HttpClients http;
  UploadPause pause;
  DeviceKeys keys;
  Api api;
  OcrJobs ocr;
  Uploader upload;

 private:
  static HttpClients withStop(HttpClients clients, const std::stop_token& stop) {
    clients.stopOn(stop);
    return clients;
  }
};

}  // namespace qc
