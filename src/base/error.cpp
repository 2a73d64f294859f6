#include "base/error.h"

namespace qc {

const Error* find(const Error& err, const ErrorId& id) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->id() == &id) return e;
  }
  return nullptr;
}

}  // namespace qc
