#include "standin/ipc/instance_policy.h"

namespace QnIpcStandin {

void InstancePolicy::OnListenEnded(bool retiring) {
  --listening_;
  if (retiring) --retiring_;
}

bool InstancePolicy::AddsOnConnect(size_t instances) const {
  return Live() < kBurstListeners && instances < kMaxInstances;
}

uint32_t InstancePolicy::SparesAt(uint64_t now) const {
  const bool idle = now - lastConnect_ >= kIdleTrimMs;
  return idle && Live() > kListeners ? Live() - kListeners : 0;
}

bool InstancePolicy::NeedsTopUp() const { return Live() < kMinListeners; }

}  // namespace QnIpcStandin
