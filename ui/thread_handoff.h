// Qt hands an event posted from the worker thread to the window thread under
// its own locks. A Qt built without the thread sanitizer hides those locks
// from it, so it would take the window thread's first look at the event for a
// race with the worker's allocation of it. These two calls state the hand-off;
// outside a thread-sanitizer build they are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define AMBREVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define AMBREVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef AMBREVO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// On the posting thread, right before the object is handed to Qt.
inline void MarkHandedOver(void* object) {
#ifdef AMBREVO_THREAD_SANITIZER
  __tsan_release(object);
#else
  (void)object;
#endif
}

// On the receiving thread, before the object is first read.
inline void MarkTakenOver(void* object) {
#ifdef AMBREVO_THREAD_SANITIZER
  __tsan_acquire(object);
#else
  (void)object;
#endif
}
