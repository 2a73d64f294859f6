#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/sha256.h"

namespace qc {

namespace {

// The system's SHA-256 never fails on valid arguments; if it does, the program cannot tell
// screenshots apart and must not go on with a wrong fingerprint.
void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

}  // namespace

std::string sha256(std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  check(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // The call takes at most 4 GiB at a time.
  while (!data.empty()) {
    ULONG chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(data.size());
    check(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0));
    data.remove_prefix(chunk);
  }
  unsigned char digest[32];
  check(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace qc
