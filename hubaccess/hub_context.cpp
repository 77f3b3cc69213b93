#include "hubaccess/hub_context.h"

namespace {

// Per thread: the one place where a flow's reports learn which hub they
// belong to, without a parameter through every flow.
thread_local HubContext* t_hubContext = nullptr;

}  // namespace

HubContext* CurrentHubContext() {
  return t_hubContext;
}

ScopedHubContext::ScopedHubContext(HubContext& context) : m_previous(t_hubContext) {
  t_hubContext = &context;
}

ScopedHubContext::~ScopedHubContext() {
  t_hubContext = m_previous;
}
