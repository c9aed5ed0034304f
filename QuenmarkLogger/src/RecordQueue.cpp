#include "RecordQueue.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace QuenmarkLogger {
namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

constexpr int kWriterSpins = 64;

}  // namespace

RecordQueue::RecordQueue(std::size_t capacity) : capacity_(capacity), mask_(capacity - 1) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    // Zero pages from the kernel: every place starts at its own index (an offset of zero), and a
    // page is touched only once the queue reaches it, so making the logger writes nothing here.
    void* sequences = ::mmap(nullptr, capacity_ * sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (sequences == MAP_FAILED) throw std::bad_alloc();
    sequence_ = static_cast<std::uint64_t*>(sequences);
    // A large block comes straight from mmap: its pages cost memory only once the queue reaches them.
    records_ = static_cast<LogRecord*>(std::aligned_alloc(64, capacity_ * sizeof(LogRecord)));
    if (records_ == nullptr) {
        ::munmap(sequence_, capacity_ * sizeof(std::uint64_t));
        throw std::bad_alloc();
    }
}

RecordQueue::~RecordQueue() {
    LogRecord record;
    while (pop(record)) std::free(record.header.spill);
    std::free(records_);
    ::munmap(sequence_, capacity_ * sizeof(std::uint64_t));
}

std::uint64_t RecordQueue::claim(std::uint64_t& highestDroppedBarrier) {
    std::uint64_t pos = enqueue_.value.load(std::memory_order_relaxed);
    for (int waited = 0;;) {
        const std::uint64_t sequence = sequenceAt(pos);
        const auto difference = static_cast<std::int64_t>(sequence - pos);
        if (difference == 0) {
            if (enqueue_.value.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) return pos;
            continue;
        }
        if (difference < 0) {
            // The place still holds the record of the previous lap: the queue is full, or the writer
            // (or another producer making room) has taken that record and is copying it out.
            const auto queued = static_cast<std::int64_t>(pos - dequeue_.value.load(std::memory_order_acquire));
            if (queued >= static_cast<std::int64_t>(capacity_)) {
                discardOldest(highestDroppedBarrier);
            } else if (++waited % 64 == 0) {
                ::sched_yield();
            } else {
                relax();
            }
        }
        pos = enqueue_.value.load(std::memory_order_relaxed);
    }
}

bool RecordQueue::discardOldest(std::uint64_t& highestDroppedBarrier) {
    std::uint64_t pos = dequeue_.value.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t sequence = sequenceAt(pos);
        const auto difference = static_cast<std::int64_t>(sequence - (pos + 1));
        if (difference == 0) {
            if (dequeue_.value.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (difference < 0) {
            return false;
        } else {
            pos = dequeue_.value.load(std::memory_order_relaxed);
        }
    }
    LogRecord& record = records_[pos & mask_];
    if (record.header.kind == LogRecord::Kind::barrier) {
        highestDroppedBarrier = std::max(highestDroppedBarrier, record.header.value);
    } else {
        std::free(record.header.spill);
        dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    setSequence(pos, pos + capacity_);
    return true;
}

bool RecordQueue::pop(LogRecord& out) {
    std::uint64_t pos = dequeue_.value.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t sequence = sequenceAt(pos);
        const auto difference = static_cast<std::int64_t>(sequence - (pos + 1));
        if (difference == 0) {
            if (dequeue_.value.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (difference < 0) {
            return false;
        } else {
            pos = dequeue_.value.load(std::memory_order_relaxed);
        }
    }
    // Copied out at once (only what is used), so the place is free again before the line is
    // formatted or written: a writer stuck on its file never holds a place.
    const LogRecord& record = records_[pos & mask_];
    out.header = record.header;
    if (record.header.kind == LogRecord::Kind::line && record.header.spill == nullptr) {
        std::memcpy(out.inlineTexts, record.inlineTexts, record.textBytes());
    }
    setSequence(pos, pos + capacity_);
    return true;
}

bool RecordQueue::oldestIsReady() const {
    const std::uint64_t pos = dequeue_.value.load(std::memory_order_relaxed);
    return sequenceAt(pos) == pos + 1;
}

void RecordQueue::waitForRecords(const std::atomic<bool>& stop) {
    for (int i = 0; i < kWriterSpins; ++i) {
        if (oldestIsReady() || stop.load(std::memory_order_relaxed)) return;
        relax();
    }
    // Announce the sleep, then look once more: a producer publishes, then looks at the word, so
    // either it sees the announcement or this look sees its record (the fences order both).
    sleeping_.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!oldestIsReady() && !stop.load(std::memory_order_relaxed)) futexWait(sleeping_, 1);
    sleeping_.store(0, std::memory_order_relaxed);
}

void RecordQueue::wake() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_relaxed) != 0 && sleeping_.exchange(0, std::memory_order_relaxed) != 0) {
        futexWake(sleeping_);
    }
}

}  // namespace QuenmarkLogger
