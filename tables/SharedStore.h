// SharedStore.h - the process's one bin store, loaded by the first call.
//
// Calls from many threads at once are safe: one thread loads while the
// others sleep on the store's lock (no spinning), and the store is handed
// out only once it is complete; from then on reaching it is a single
// acquire load. A load that fails leaves the store marked empty, so that a
// later call tries again. Once loaded, the files are never read again.
//
// Nothing here takes thread-local storage or registers anything per thread:
// the lock is the platform's own statically initialised one (an SRWLOCK on
// Windows, a pthread mutex elsewhere), which holds no resource to give back,
// so the module can be loaded and unloaded without limit.
#pragma once

#include <atomic>

#include "BinStore.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace mvt {

#ifdef _WIN32
using LoadLock = SRWLOCK;
#define MVT_LOAD_LOCK_INIT SRWLOCK_INIT
#else
using LoadLock = pthread_mutex_t;
#define MVT_LOAD_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
#endif

struct SharedStore {
    BinStore store;
    std::atomic<bool> loaded{false};  // set, with release, once `store` is complete
    LoadLock lock = MVT_LOAD_LOCK_INIT;  // held by the thread that loads
};

// Fill `store` from the files below `baseDirectory`; false when it cannot.
using StoreLoader = bool (*)(BinStore* store, const void* baseDirectory);

// Return `shared`'s store, loading it first with `load` if it is still
// empty; nullptr if it is empty and the load fails.
const BinStore* AcquireSharedStore(SharedStore* shared, const void* baseDirectory, StoreLoader load);

// The process-wide store, loaded by LoadBinStore from `baseDirectory`.
const BinStore* AcquireBinStore(const void* baseDirectory);

}  // namespace mvt
