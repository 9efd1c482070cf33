// Open-storage (1061) on a storage made with the vault's default key derivation is timed
// against PBKDF2-SHA256 with the same count alone (read from the storage file's header).
#include <windows.h>

#include <bcrypt.h>

#include "bench/plugin/plugin_scaling_scenarios.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"
#include "platform/encoding.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

// Offset of the iteration count in the vault stand-in's storage file header.
constexpr DWORD kIterationCountOffset = 16;

bool ReadIterationCount(const std::string& storagePath, uint32_t& count) {
  Qn::UniqueHandle file(CreateFileW(Qn::Utf8ToUtf16(storagePath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  uint8_t header[kIterationCountOffset + sizeof(uint32_t)] = {};
  DWORD read = 0;
  if (!file || !ReadFile(file.get(), header, sizeof header, &read, nullptr) || read != sizeof header) return false;
  std::memcpy(&count, header + kIterationCountOffset, sizeof count);
  return count != 0;
}

// PBKDF2-SHA256 of the benchmark's password over a 16-byte salt, 32 bytes out: the key
// derivation of an open, alone.
bool Derive(uint32_t iterations) {
  Qn::UniqueBCryptAlgorithm algorithm;
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
    return false;
  }
  algorithm.reset(handle);
  UCHAR salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  UCHAR key[32] = {};
  return BCryptDeriveKeyPBKDF2(algorithm.get(),
                               reinterpret_cast<PUCHAR>(const_cast<char*>(kMasterPassword)),
                               sizeof kMasterPassword - 1, salt, sizeof salt, iterations, key, sizeof key,
                               0) == 0;
}

}  // namespace

// Request 1061 on a storage made with the vault's default key derivation, against that
// derivation alone, alternating within each round. The open is the derivation plus one
// file read, its decryption and the plug-in's part; all of that must stay small beside it.
void OpenStorageCost() {
  EntryStorage storage;
  uint32_t iterations = 0;
  bool ready = OpenEntryStorage(storage, 10, L"OpenBench") && CreateStorage(storage, 0) &&
               ReadIterationCount(storage.plugin->storagePath(), iterations);
  if (!ready) {
    Bench::PrintFailedRow("open-storage 1061 at the default key derivation: the storage could not be made",
                          Bench::AtMost(1.2));
    CloseEntryStorage(storage);
    return;
  }
  std::vector<double> opens, derivations, ratios;
  bool failed = false;
  for (int round = 0; round < kHeavyRounds && !failed; ++round) {
    std::string response;
    failed |=
        !Request(storage, Ipc::RequestId::kCloseStorage, {{"1", storage.sessionId}}, response);
    const double open = TimeOnce([&] {
      failed |= !Request(storage, Ipc::RequestId::kOpenStorage,
                         {{"1", storage.sessionId}, {"2", EncodedPassword()}}, response);
    });
    const double derivation = TimeOnce([&] { failed |= !Derive(iterations); });
    opens.push_back(open);
    derivations.push_back(derivation);
    ratios.push_back(open / derivation);
  }
  if (failed) {
    Bench::PrintFailedRow("open-storage 1061 at the default key derivation: a request failed", Bench::AtMost(1.2));
  } else {
    Bench::PrintRow(Bench::Format("open-storage 1061 at the default key derivation (%u) / the derivation alone",
                                  iterations),
                    Bench::Format("%.1f ms", Bench::Median(opens) * 1e3),
                    Bench::Format("%.1f ms", Bench::Median(derivations) * 1e3), Bench::Median(ratios),
                    Bench::AtMost(1.2));
  }
  CloseEntryStorage(storage);
}

}  // namespace PluginBench
