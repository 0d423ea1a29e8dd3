#pragma once
// What the thumbnail tests share: a file's bytes, and one picture worker
// with room for what the sanitized build needs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {

inline std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 100-megapixel scan takes seconds of processor time in a sanitized
// build, and a loaded test machine stretches its wall time far more: these
// tests are about pictures, not deadlines.
inline std::shared_ptr<vision::worker::PictureWorkerPool> testPictureWorkers(std::uint64_t addressSpaceBytes = 256ull << 20) {
    vision::worker::PictureWorkerPool::Options pool;
    pool.workers = 1;
    pool.worker.addressSpaceBytes = addressSpaceBytes;
    pool.deadline = std::chrono::minutes(5);
    pool.worker.cpuSecondsPerRequest = 120;
    return std::make_shared<vision::worker::PictureWorkerPool>(pool);
}

}  // namespace tolvane::test
