// The bytes of a loaded file, shared read-only by every device object that works with them: a
// gang or a station has one copy of its image however many hubs it updates. A device object
// that changes the bytes (the checksum words) gets its own copy at its first change, so that
// no change reaches another hub's object.
//
// Copies of one SharedImage may live on different threads; each object is used by one thread
// at a time, as the device object that holds it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SharedImage {
 public:
  using Bytes = std::vector<uint8_t>;
  using const_iterator = Bytes::const_iterator;

  SharedImage() = default;
  // Takes the bytes over; no copy.
  SharedImage(Bytes bytes)  // NOLINT(google-explicit-constructor): used like the bytes
      : m_bytes(bytes.empty() ? nullptr : std::make_shared<Bytes>(std::move(bytes))) {}

  // Reading never copies.
  const uint8_t* data() const { return m_bytes ? m_bytes->data() : nullptr; }
  size_t size() const { return m_bytes ? m_bytes->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return Read().begin(); }
  const_iterator end() const { return Read().end(); }
  uint8_t operator[](size_t i) const { return Read()[i]; }
  operator const Bytes&() const { return Read(); }  // NOLINT(google-explicit-constructor)

  // The bytes for a change: this object's own, copied now when others share them.
  Bytes& Writable() {
    if (!m_bytes) {
      m_bytes = std::make_shared<Bytes>();
    } else if (m_bytes.use_count() > 1) {
      m_bytes = std::make_shared<Bytes>(*m_bytes);
    }
    return *m_bytes;
  }
  uint8_t& operator[](size_t i) { return Writable()[i]; }

  void clear() { m_bytes.reset(); }

  // Whether two objects read the same bytes in memory (not merely equal ones).
  bool SharesBytesWith(const SharedImage& other) const {
    return m_bytes != nullptr && m_bytes == other.m_bytes;
  }

  friend bool operator==(const SharedImage& a, const Bytes& b) { return a.Read() == b; }
  friend bool operator==(const Bytes& a, const SharedImage& b) { return a == b.Read(); }
  friend bool operator==(const SharedImage& a, const SharedImage& b) {
    return a.Read() == b.Read();
  }
  friend bool operator!=(const SharedImage& a, const Bytes& b) { return !(a == b); }
  friend bool operator!=(const Bytes& a, const SharedImage& b) { return !(a == b); }

 private:
  const Bytes& Read() const {
    static const Bytes kNone;
    return m_bytes ? *m_bytes : kNone;
  }

  std::shared_ptr<Bytes> m_bytes;
};
