#pragma once
// State shared by the uploader and the device key: the upload pause that a server limit starts
// and a newly issued key ends.

#include "base/atomic_text.h"
#include "base/deadline.h"

namespace qc {

struct UploadPause {
  AtomicDeadline pausedUntil;  // no upload before this
  AtomicText message;          // "업로드 멈춤: <reason>", shown while paused
};

}  // namespace qc
