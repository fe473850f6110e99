// Locks, reference counting and the send rows of the transport.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/Thread.h"

// A critical section that is safe to destroy twice. The device client embeds it wherever
// it needs a plain lock.
struct CSectionLock {
  explicit CSectionLock(int unused = 1);
  ~CSectionLock();
  CSectionLock(const CSectionLock&) = delete;
  CSectionLock& operator=(const CSectionLock&) = delete;

  void Enter() { section.Enter(); }
  void Leave() { section.Leave(); }

  uint32_t reserved0 = 0;
  platform::CriticalSection section;
  uint32_t destroyed = 0;

  class Guard {
   public:
    explicit Guard(CSectionLock& lock) : lock_(lock) { lock_.Enter(); }
    ~Guard() { lock_.Leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CSectionLock& lock_;
  };
};

// Base of every reference-counted object of the transport. Created with count 0; the
// Release that brings the count to 0 or below ends the object's life.
class AX_IAddRefAble {
 public:
  AX_IAddRefAble() = default;
  virtual ~AX_IAddRefAble() = default;
  AX_IAddRefAble(const AX_IAddRefAble&) = delete;
  AX_IAddRefAble& operator=(const AX_IAddRefAble&) = delete;

  virtual int32_t AddRef();
  virtual int32_t Release();
  int32_t RefCount();

 protected:
  int32_t count_ = 0;
  CSectionLock count_lock_;
};

class CNewMutex : public AX_IAddRefAble {
 public:
  virtual int32_t Lock() = 0;
  virtual int32_t Unlock() = 0;
};

class CThreadMutex : public CNewMutex {
 public:
  int32_t Lock() override {
    section_.Enter();
    return 0;
  }
  int32_t Unlock() override {
    section_.Leave();
    return 0;
  }

 private:
  platform::CriticalSection section_;
};

// The lock of a client that nobody shares.
class CNullMutex : public CNewMutex {
 public:
  int32_t Lock() override { return 0; }
  int32_t Unlock() override { return 0; }
};

class DataRowPool;

// One queued send: a window into the caller's buffer, which the row does not own.
class DataRow : public AX_IAddRefAble {
 public:
  int32_t Release() override;

  int32_t length = 0;
  uintptr_t context = 0;
  int socket = -1;
  uint32_t sequence = 0;
  const uint8_t* data = nullptr;
  DataRowPool* pool = nullptr;
};

// Recycles rows so that steady-state sending allocates nothing.
class DataRowPool {
 public:
  DataRowPool() = default;
  ~DataRowPool();
  DataRowPool(const DataRowPool&) = delete;
  DataRowPool& operator=(const DataRowPool&) = delete;

  // The oldest free row, or a new one; null only when memory is exhausted.
  DataRow* Get();
  int32_t Put(DataRow* row);
  size_t FreeCount();

 private:
  std::deque<DataRow*> free_;
  CThreadMutex lock_;
};
