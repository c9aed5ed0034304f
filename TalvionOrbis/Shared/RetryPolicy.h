#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbis {

// A closed range of whole numbers, both ends included. A range whose lower bound is above its upper
// bound holds no number.
struct ClosedRange {
    int lowerBound = 0;
    int upperBound = 0;

    bool contains(int value) const { return lowerBound <= value && value <= upperBound; }
    bool isEmpty() const { return lowerBound > upperBound; }
    bool operator==(const ClosedRange&) const = default;
};

// The failure of a delay look-up; what() is the case name ("noMatchingAttemptRange", ...), which
// is what the log shows.
class RetryPolicyError : public std::runtime_error {
  public:
    enum class Case { noMatchingAttemptRange, noTimeoutForAttempt };

    explicit RetryPolicyError(Case kind) : std::runtime_error(name(kind)), kind_(kind) {}
    Case kind() const { return kind_; }
    static const char* name(Case kind) {
        return kind == Case::noMatchingAttemptRange ? "noMatchingAttemptRange" : "noTimeoutForAttempt";
    }

  private:
    Case kind_;
};

// Which delay, in whole seconds, the n-th consecutive retry waits.
class RetryPolicyType {
  public:
    struct AttemptTimeout {
        ClosedRange attemptRange;  // the attempt numbers the entry covers
        ClosedRange timeoutRange;  // the delay in whole seconds, both ends included
    };

    virtual ~RetryPolicyType() = default;
    virtual const std::vector<AttemptTimeout>& attemptTimeouts() const = 0;
    // The delay for `attempt`, drawn uniformly from the first entry covering it. Throws
    // RetryPolicyError: noMatchingAttemptRange when no entry covers the attempt,
    // noTimeoutForAttempt when the covering entry's delay range is empty.
    virtual int timeout(int attempt) const = 0;
};

// A table of attempt ranges and delay ranges. Entries may overlap: the earliest one wins.
// Safe to use from any thread.
class RetryPolicy final : public RetryPolicyType {
  public:
    // Draws a whole number in [lower, upper]; the system's random source when none is given.
    using RandomSource = std::function<int(int lower, int upper)>;

    explicit RetryPolicy(std::vector<AttemptTimeout> attemptTimeouts, RandomSource random = {});

    // The table every retrying part of the application uses: attempt 1 waits 1...15 s, attempt 2
    // 15...30 s, attempt 3 30...60 s; there is no fourth.
    static RetryPolicy standard(RandomSource random = {});

    const std::vector<AttemptTimeout>& attemptTimeouts() const override { return attemptTimeouts_; }
    int timeout(int attempt) const override;

  private:
    std::vector<AttemptTimeout> attemptTimeouts_;
    RandomSource random_;
};

}  // namespace orbis
