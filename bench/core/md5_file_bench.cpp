// Digests one file with md5HexDigest and reports the digest, the time it
// took and the process's peak resident memory, one "key value" per line:
//   md5 <32 hex>
//   seconds <wall time of the digest>
//   peak_rss_kib <maximum resident set size>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "core/files/md5_digest.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        std::string digest = tolvane::md5HexDigest(argv[1]);
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("md5 %s\nseconds %.3f\npeak_rss_kib %ld\n", digest.c_str(), elapsed.count(), usage.ru_maxrss);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "digest failed: %s\n", error.what());
        return 1;
    }
}
