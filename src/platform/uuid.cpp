#include "platform/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolvane {

namespace {

// Bumped in a forked child: the child's copy of its thread's pool holds
// the very bytes the parent will hand out next, so it must be thrown away.
std::atomic<unsigned> forkGeneration{0};

void afterForkInChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Kernel random bytes fetched a block at a time, one pool per thread: a
// nonce for every signed request would otherwise cost several system calls
// (libuuid asks the kernel each time and also reads the process and user
// identifiers to stir its fallback generator).
struct RandomPool {
    unsigned char bytes[512];
    std::size_t used = sizeof bytes;
    unsigned generation = 0;
};

bool fill(RandomPool& pool) {
    std::size_t filled = 0;
    while (filled < sizeof pool.bytes) {
        const ssize_t got = ::getrandom(pool.bytes + filled, sizeof pool.bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    pool.used = 0;
    return true;
}

bool takeRandomBytes(unsigned char* out, std::size_t count) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, afterForkInChild);
    (void)registered;
    thread_local RandomPool pool;
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (pool.generation != generation) {
        pool.generation = generation;
        pool.used = sizeof pool.bytes;
    }
    if (count > sizeof pool.bytes - pool.used && !fill(pool)) return false;
    std::memcpy(out, pool.bytes + pool.used, count);
    // Bytes handed out are not kept where a later reader could find them.
    std::memset(pool.bytes + pool.used, 0, count);
    pool.used += count;
    return true;
}

}  // namespace

std::string makeRandomUUIDString() {
    uuid_t bytes;
    if (takeRandomBytes(bytes, sizeof bytes)) {
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    } else {
        uuid_generate_random(bytes);
    }
    char text[37];  // 36 characters and the terminating zero
    uuid_unparse_upper(bytes, text);
    return std::string(text, 36);
}

}  // namespace tolvane
