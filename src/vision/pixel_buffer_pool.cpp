#include "vision/pixel_buffer_pool.h"

#include <atomic>

namespace tolvane::vision {

PixelBufferPool::PixelBufferPool(std::size_t keptBytesLimit) : keptBytesLimit_(keptBytesLimit) {
    // Freeing a buffer then never allocates (a Mat's destructor cannot throw).
    kept_.reserve(keptBytesLimit / smallestKeptBytes + 1);
}

PixelBufferPool::~PixelBufferPool() {
    for (const Buffer& buffer : kept_) cv::fastFree(buffer.data);
}

PixelBufferPool::Buffer PixelBufferPool::take(std::size_t bytes) const {
    {
        std::lock_guard lock(mutex_);
        // The smallest kept buffer that holds the picture, and not twice
        // over: a small picture does not pin a large buffer.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity >= bytes && it->capacity / 2 <= bytes && (best == kept_.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best != kept_.end()) {
            const Buffer buffer = *best;
            capacityOf_.emplace(buffer.data, buffer.capacity);  // first: when it throws, the buffer stays kept
            kept_.erase(best);
            counts_.keptBytes -= buffer.capacity;
            ++counts_.reused;
            return buffer;
        }
    }
    const Buffer buffer{cv::fastMalloc(bytes), bytes};  // throws when memory is exhausted
    std::lock_guard lock(mutex_);
    ++counts_.fresh;
    try {
        capacityOf_.emplace(buffer.data, buffer.capacity);
    } catch (...) {
        cv::fastFree(buffer.data);
        throw;
    }
    return buffer;
}

cv::UMatData* PixelBufferPool::allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                                        cv::AccessFlag, cv::UMatUsageFlags) const {
    // The steps and total as OpenCV's own allocator lays them out.
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step) {
            if (data && step[i] != cv::Mat::AUTO_STEP) {
                CV_Assert(total <= step[i]);
                total = step[i];
            } else {
                step[i] = total;
            }
        }
        total *= static_cast<std::size_t>(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->size = total;
    if (data) {
        u->data = u->origdata = static_cast<uchar*>(data);
        u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }
    try {
        u->data = u->origdata = static_cast<uchar*>(take(total).data);
    } catch (...) {
        delete u;
        throw;
    }
    return u;
}

bool PixelBufferPool::allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const { return data != nullptr; }

void PixelBufferPool::deallocate(cv::UMatData* u) const {
    if (!u) return;
    CV_Assert(u->urefcount == 0 && u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata) {
        void* data = u->origdata;
        {
            std::lock_guard lock(mutex_);
            const auto lent = capacityOf_.find(data);
            const std::size_t capacity = lent == capacityOf_.end() ? 0 : lent->second;
            if (lent != capacityOf_.end()) capacityOf_.erase(lent);
            if (capacity >= smallestKeptBytes && capacity <= keptBytesLimit_) {
                // The buffers freed longest ago make room: the latest ones
                // have the sizes of the photos coming now.
                std::size_t dropped = 0;
                while (counts_.keptBytes + capacity > keptBytesLimit_) {
                    cv::fastFree(kept_[dropped].data);
                    counts_.keptBytes -= kept_[dropped].capacity;
                    ++dropped;
                }
                kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(dropped));
                // Never grows the list beyond what the constructor reserved:
                // each kept buffer holds a megabyte at least.
                kept_.push_back({data, capacity});
                counts_.keptBytes += capacity;
                data = nullptr;
            }
        }
        cv::fastFree(data);
        u->origdata = nullptr;
    }
    delete u;
}

void PixelBufferPool::releaseKept() {
    std::vector<Buffer> released;
    released.reserve(kept_.capacity());  // before the lock: the list keeps its room for later frees
    {
        std::lock_guard lock(mutex_);
        released.swap(kept_);
        counts_.keptBytes = 0;
    }
    for (const Buffer& buffer : released) cv::fastFree(buffer.data);
}

bool PixelBufferPool::lends() const {
    std::lock_guard lock(mutex_);
    return !capacityOf_.empty();
}

PixelBufferPool::Counts PixelBufferPool::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

namespace {

std::atomic<PixelBufferPool*> madeAnalysisPool{nullptr};

}  // namespace

PixelBufferPool& analysisPixelPool() {
    // Never destroyed, so an image freed late in the program's exit still
    // finds it.
    if (PixelBufferPool* pool = madeAnalysisPool.load()) return *pool;
    // A 12-megapixel photo's decode goes through about 21 MB (decoded,
    // scaled, turned); the engines hold the last for a second while the
    // decode takes a twentieth, so analyses in flight rarely decode at once:
    // two decodes' worth serve them.
    auto* made = new PixelBufferPool(40u << 20);
    PixelBufferPool* first = nullptr;
    if (madeAnalysisPool.compare_exchange_strong(first, made)) return *made;
    delete made;  // another thread made it meanwhile
    return *first;
}

void releaseAnalysisPixelPool() {
    if (PixelBufferPool* pool = madeAnalysisPool.load()) pool->releaseKept();
}

}  // namespace tolvane::vision
