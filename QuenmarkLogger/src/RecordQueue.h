#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace QuenmarkLogger {

// One queued line, or a flush barrier: fixed size, so the queue is one array of them. The texts of
// a line follow each other, in the order of `Text`, in `inlineTexts`, or in `spill` when they do not
// fit (one malloc'd block the record owns).
struct LogRecord {
    enum class Kind : std::uint8_t { line = 1, barrier = 2 };
    enum Text : int { text, file, function, threadName, queueLabel, bundleName, textCount };

    struct Header {
        Kind kind;
        bool hasFunction;
        bool hasBundleName;
        std::uint32_t lengths[textCount];
        std::uint64_t value;  // a line: the raw LogFlag; a barrier: its number
        std::uint32_t line;
        std::int64_t timestampNs;
        std::uint64_t threadID;
        char* spill;
    };
    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kInline = kSize - sizeof(Header);

    Header header;
    char inlineTexts[kInline];

    const char* texts() const { return header.spill != nullptr ? header.spill : inlineTexts; }
    std::size_t textBytes() const {
        std::size_t total = 0;
        for (auto length : header.lengths) total += length;
        return total;
    }
};
static_assert(sizeof(LogRecord) == LogRecord::kSize);
static_assert(std::is_trivially_copyable_v<LogRecord>);

// A bounded queue of records for many producers (the log calls) and one writer, without locks: a
// bounded ring in which every place carries a sequence number that tells whose turn it is (the
// producers' for this lap, or the reader's), and the ends move by compare-and-swap.
//
// A producer that finds the queue full takes the oldest record away (as a reader would), counts the
// line as dropped and tries again, so a log call never waits for the writer. A barrier taken away
// so is queued again behind the producer's own record: whoever waits for it still gets an answer
// after every line queued before the wait.
//
// The writer sleeps on a futex when the queue is empty; a producer pays for a wake-up only when the
// writer announced that it sleeps.
class RecordQueue {
public:
    // `capacity` is a power of two.
    explicit RecordQueue(std::size_t capacity);
    ~RecordQueue();  // frees the texts of records still queued
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // Claims the newest place (dropping the oldest record when full), lets `fill` write the record
    // in place and publishes it; then wakes the writer when it sleeps.
    template <typename Fill>
    void push(Fill&& fill);

    // The writer's side: copies the oldest record out and frees its place; false when there is none
    // (or the oldest is still being written). The copy owns the record's spilled texts.
    bool pop(LogRecord& out);

    // The writer's side: returns when a record may be waiting or `stop` is set (after a short spin,
    // sleeping until a producer or wake() wakes it).
    void waitForRecords(const std::atomic<bool>& stop);
    // Wakes the writer when it sleeps (after `stop` was set, for instance).
    void wake();

    // Lines dropped because the queue was full, since the queue was made.
    std::uint64_t droppedLines() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Position {
        std::atomic<std::uint64_t> value{0};
    };

    // Claims place `pos` for the caller (enqueue end); returns it.
    std::uint64_t claim(std::uint64_t& highestDroppedBarrier);
    // Takes the oldest record away; false when there is none to take.
    bool discardOldest(std::uint64_t& highestDroppedBarrier);
    bool oldestIsReady() const;

    // The sequence of the place of `pos`: whose turn it is there.
    std::uint64_t sequenceAt(std::uint64_t pos) const {
        const std::uint64_t place = pos & mask_;
        return std::atomic_ref<std::uint64_t>(sequence_[place]).load(std::memory_order_acquire) + place;
    }
    void setSequence(std::uint64_t pos, std::uint64_t sequence) {
        const std::uint64_t place = pos & mask_;
        std::atomic_ref<std::uint64_t>(sequence_[place]).store(sequence - place, std::memory_order_release);
    }

    const std::size_t capacity_;
    const std::uint64_t mask_;
    // Per place, its sequence less the place's index (mapped zero pages: a fresh queue is all
    // zeros), read and written atomically.
    std::uint64_t* sequence_ = nullptr;
    LogRecord* records_;  // capacity_ records, untouched until first used
    Position enqueue_;
    Position dequeue_;
    std::atomic<std::uint64_t> dropped_{0};
    alignas(64) std::atomic<std::uint32_t> sleeping_{0};  // the futex word: 1 while the writer sleeps
};

template <typename Fill>
void RecordQueue::push(Fill&& fill) {
    std::uint64_t highestDroppedBarrier = 0;
    const std::uint64_t pos = claim(highestDroppedBarrier);
    LogRecord& record = records_[pos & mask_];
    fill(record);
    setSequence(pos, pos + 1);
    // Barriers that made room for this record are queued again behind it (the highest suffices:
    // a waiter is answered by any barrier at or past its own).
    while (highestDroppedBarrier != 0) {
        const std::uint64_t barrier = highestDroppedBarrier;
        highestDroppedBarrier = 0;
        const std::uint64_t at = claim(highestDroppedBarrier);
        LogRecord& again = records_[at & mask_];
        again.header = {};
        again.header.kind = LogRecord::Kind::barrier;
        again.header.value = std::max(barrier, highestDroppedBarrier);
        highestDroppedBarrier = 0;
        setSequence(at, at + 1);
    }
    wake();
}

}  // namespace QuenmarkLogger
