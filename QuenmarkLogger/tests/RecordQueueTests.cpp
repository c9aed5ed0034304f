#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RecordQueue.h"

namespace QuenmarkLogger {
namespace {

// A record of a line whose text is `text` (inline, or spilled when `spill`).
void fillLine(LogRecord& record, const std::string& text, bool spill = false) {
    record.header = {};
    record.header.kind = LogRecord::Kind::line;
    record.header.lengths[LogRecord::text] = static_cast<std::uint32_t>(text.size());
    char* to = record.inlineTexts;
    if (spill) {
        to = static_cast<char*>(std::malloc(text.size()));
        record.header.spill = to;
    }
    std::memcpy(to, text.data(), text.size());
}

void fillBarrier(LogRecord& record, std::uint64_t barrier) {
    record.header = {};
    record.header.kind = LogRecord::Kind::barrier;
    record.header.value = barrier;
}

// What the writer would see, in order: line texts, and barriers as "|n".
std::vector<std::string> drain(RecordQueue& queue) {
    std::vector<std::string> seen;
    LogRecord record;
    while (queue.pop(record)) {
        if (record.header.kind == LogRecord::Kind::barrier) {
            seen.push_back("|" + std::to_string(record.header.value));
        } else {
            seen.emplace_back(record.texts(), record.header.lengths[LogRecord::text]);
            std::free(record.header.spill);
        }
    }
    return seen;
}

// Full: the oldest line makes room and is counted; a barrier that would be dropped is queued again
// behind the record that pushed it out, so a flush waiting for it is still answered after every line
// queued before it. Spilled texts of dropped lines are freed (the sanitizer build checks).
TEST(RecordQueue, AFullQueueDropsTheOldestLineAndKeepsBarriers) {
    RecordQueue queue(8);
    queue.push([](LogRecord& r) { fillBarrier(r, 1); });
    for (int i = 1; i <= 10; ++i) {
        queue.push([i](LogRecord& r) { fillLine(r, "L" + std::to_string(i), i % 2 == 0); });
    }
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"L4", "L5", "L6", "L7", "L8", "|1", "L9", "L10"}));
    EXPECT_EQ(queue.droppedLines(), 3u);

    // Empty again, and usable over many laps.
    for (int i = 0; i < 100; ++i) {
        queue.push([i](LogRecord& r) { fillLine(r, std::to_string(i)); });
        EXPECT_EQ(drain(queue), std::vector<std::string>{std::to_string(i)});
    }
    EXPECT_EQ(queue.droppedLines(), 3u);
    // Records left in the queue are freed with it.
    queue.push([](LogRecord& r) { fillLine(r, "left behind", true); });
}

// Producers racing a reader on a small queue: every line is either read, in its thread's order, or
// counted as dropped; none is read twice.
TEST(RecordQueue, ProducersAndTheReaderAccountForEveryLine) {
    RecordQueue queue(64);
    constexpr int kThreads = 4, kLines = 20000;
    std::atomic<bool> done{false};
    std::vector<int> next(kThreads, 0);
    long read = 0;
    std::thread reader([&] {
        LogRecord record;
        for (;;) {
            if (!queue.pop(record)) {
                if (done.load()) {
                    if (!queue.pop(record)) return;
                } else {
                    queue.waitForRecords(done);
                    continue;
                }
            }
            const std::string text(record.texts(), record.header.lengths[LogRecord::text]);
            std::free(record.header.spill);
            const auto colon = text.find(':');
            const int t = std::stoi(text.substr(0, colon)), i = std::stoi(text.substr(colon + 1));
            EXPECT_GE(i, next[t]);
            next[t] = i + 1;
            ++read;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                queue.push([&](LogRecord& r) { fillLine(r, std::to_string(t) + ":" + std::to_string(i), i % 16 == 0); });
            }
        });
    }
    for (auto& p : producers) p.join();
    done.store(true);
    queue.wake();
    reader.join();
    EXPECT_EQ(read + static_cast<long>(queue.droppedLines()), static_cast<long>(kThreads) * kLines);
}

}  // namespace
}  // namespace QuenmarkLogger
