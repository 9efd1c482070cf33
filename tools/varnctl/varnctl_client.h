// VarnctlClient: varnctl's side of the plug-in's channel. One call sends one request
// from the client's own channel and waits for the status and response bytes.
// Stateless apart from the names it was given; safe to use from several threads.
#pragma once

#include <cstdint>
#include <string>

class VarnctlClient {
 public:
  // `targetChannel` empty: the plug-in's channel of this Windows session.
  VarnctlClient(std::wstring namespaceName, std::wstring targetChannel);

  // The IPC library's result (0 = the target answered); on 0, `status` and `response`
  // hold the answer.
  uint32_t Request(uint32_t id, const std::string& body, uint32_t timeoutMs, uint32_t& status,
                   std::string& response) const;

  const std::wstring& ownChannel() const { return ownChannel_; }
  const std::wstring& targetChannel() const { return targetChannel_; }

 private:
  std::wstring namespace_;
  std::wstring targetChannel_;
  std::wstring ownChannel_;
};

// "Varnctl_" followed by this process's id.
std::wstring VarnctlOwnChannel();
