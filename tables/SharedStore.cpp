#include "SharedStore.h"

namespace mvt {

static void LockLoad(LoadLock* lock) {
#ifdef _WIN32
    AcquireSRWLockExclusive(lock);
#else
    pthread_mutex_lock(lock);
#endif
}

static void UnlockLoad(LoadLock* lock) {
#ifdef _WIN32
    ReleaseSRWLockExclusive(lock);
#else
    pthread_mutex_unlock(lock);
#endif
}

const BinStore* AcquireSharedStore(SharedStore* shared, const void* baseDirectory, StoreLoader load) {
    if (shared->loaded.load(std::memory_order_acquire)) return &shared->store;

    // Let one thread load; the others sleep on the lock until it is done
    LockLoad(&shared->lock);
    bool loaded = shared->loaded.load(std::memory_order_relaxed) || load(&shared->store, baseDirectory);
    // Publish the store only once all five files are in
    if (loaded) shared->loaded.store(true, std::memory_order_release);
    UnlockLoad(&shared->lock);
    return loaded ? &shared->store : nullptr;
}

static SharedStore processStore;

const BinStore* AcquireBinStore(const void* baseDirectory) {
    return AcquireSharedStore(&processStore, baseDirectory, LoadBinStore);
}

}  // namespace mvt
