// core/host_sync.h: the mutex and condition variable that the session interface
// shares between host threads and the engine thread. Timed waits run on the
// monotonic clock, so a change of the wall clock never shortens or stretches
// a wait. Nothing here throws.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace kz3 {

class HostMutex {
 public:
  HostMutex() { pthread_mutex_init(&m_, nullptr); }
  ~HostMutex() { pthread_mutex_destroy(&m_); }
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;

  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t* native() { return &m_; }

 private:
  pthread_mutex_t m_;
};

class HostLock {
 public:
  explicit HostLock(HostMutex& m) : m_(&m) { m_->lock(); }
  ~HostLock() {
    if (m_) m_->unlock();
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // Ends the critical section early; the destructor then does nothing.
  void unlock() {
    if (m_) m_->unlock();
    m_ = nullptr;
  }

 private:
  HostMutex* m_;
};

// Nanoseconds on the monotonic clock.
inline uint64_t host_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<uint64_t>(ts.tv_nsec);
}

class HostCond {
 public:
  HostCond() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c_, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~HostCond() { pthread_cond_destroy(&c_); }
  HostCond(const HostCond&) = delete;
  HostCond& operator=(const HostCond&) = delete;

  void broadcast() { pthread_cond_broadcast(&c_); }
  // The caller holds m.
  void wait(HostMutex& m) { pthread_cond_wait(&c_, m.native()); }
  // Waits until the monotonic deadline (host_monotonic_ns) at the latest.
  void wait_until(HostMutex& m, uint64_t deadline_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
    pthread_cond_timedwait(&c_, m.native(), &ts);
  }

 private:
  pthread_cond_t c_;
};

}  // namespace kz3
