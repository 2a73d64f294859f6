/*
 * Nests credential store failures in tagged layers, copying each text before its source is moved,
 * so no message is lost.
 */
#include "server/key_store.h"

namespace qc {

Error keychainError(Error cause) {
  std::string text = "OS 키체인을 쓸 수 없습니다: " + cause.message();
  return Error::wrap(std::move(text), std::move(cause), &keyStoreError);
}

Error storeMissing(std::string systemText) {
  Error text(systemText);
  return Error::wrap(std::move(systemText), std::move(text), &errStoreMissing);
}

}  // namespace qc
