/*
 * Counts references under a lock in the object itself and recycles send rows through a pool.
 * DataRowPool::Get hands out a row with count 0, so the taker must call AddRef; the Release that
 * ends its use puts it back on the free list.
 */
#include "transport/RefCount.h"

#include <new>

CSectionLock::CSectionLock(int) {}

CSectionLock::~CSectionLock() { destroyed = 1; }

int32_t AX_IAddRefAble::AddRef() {
  CSectionLock::Guard guard(count_lock_);
  return ++count_;
}

int32_t AX_IAddRefAble::Release() {
  // The new count is copied out so that the guard is gone before the object, and the lock inside
  // it, is deleted.
  int32_t now;
  {
    CSectionLock::Guard guard(count_lock_);
    now = --count_;
  }
  if (now <= 0) {
    delete this;
    return 0;
  }
  return now;
}

int32_t AX_IAddRefAble::RefCount() {
  CSectionLock::Guard guard(count_lock_);
  return count_;
}

int32_t DataRow::Release() {
  int32_t now;
  {
    CSectionLock::Guard guard(count_lock_);
    now = --count_;
  }
  // The count lock is let go before the pool lock is taken.
  if (now <= 0) {
    if (pool) {
      pool->Put(this);
      return now;
    }
    delete this;
    return 0;
  }
  return now;
}

// Deletes just the rows on the free list, so rows in use must be released before the pool goes.
DataRowPool::~DataRowPool() {
  lock_.Lock();
  for (DataRow* row : free_) delete row;
  free_.clear();
  lock_.Unlock();
}

DataRow* DataRowPool::Get() {
  lock_.Lock();
  DataRow* row = nullptr;
  if (!free_.empty()) {
    row = free_.front();
    free_.pop_front();
  } else {
    row = new (std::nothrow) DataRow;
    if (row) row->pool = this;
  }
  lock_.Unlock();
  return row;
}

int32_t DataRowPool::Put(DataRow* row) {
  lock_.Lock();
  free_.push_back(row);
  lock_.Unlock();
  return 0;
}

size_t DataRowPool::FreeCount() {
  lock_.Lock();
  size_t n = free_.size();
  lock_.Unlock();
  return n;
}
