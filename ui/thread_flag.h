// The stop request of the dialog: the dialog raises it, the operation flows on
// the worker thread read it (through IsStopRequested of the notification
// window), each side under the mutex.
#pragma once

#include <cstdint>
#include <mutex>

class CThreadFlag {
 public:
  void SetStopRequest(uint32_t value) {
    std::lock_guard<std::mutex> lock(m_mtxStop);
    m_bStopRequest = value;
  }
  bool StopRequestSet() {
    std::lock_guard<std::mutex> lock(m_mtxStop);
    return m_bStopRequest != 0;
  }

 protected:
  std::mutex m_mtxStop;
  uint32_t m_bStopRequest = 0;
};
