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
  Server(const Config& config, Clock& clock, Logger& log, Status& status, tokenStore& store,
         HttpClients clients = HttpClients())
      : http(clients),
        keys(config, clock, log, status, store, http, pause),
        api(config, keys, http),
        ocr(clock, keys, api, http),
        upload(config, clock, log, status, keys, api, http, pause) {}

  HttpClients http;
  UploadPause pause;
  DeviceKeys keys;
  Api api;
  OcrJobs ocr;
  Uploader upload;
};

}  // namespace qc
