/*
 * Finds the first table row covering an attempt number and draws a delay from it, throwing when
 * the table gives none.
 */
#include "Shared/RetryPolicy.h"

#include <random>

namespace orbis {
namespace {

int systemRandom(int lower, int upper) {
    // One engine per thread, seeded on first use there, so concurrent draws share no state and
    // need no lock.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(lower, upper)(engine);
}

}  // namespace

RetryPolicy::RetryPolicy(std::vector<AttemptTimeout> attemptTimeouts, RandomSource random)
    : attemptTimeouts_(std::move(attemptTimeouts)), random_(random ? std::move(random) : RandomSource(systemRandom)) {}

RetryPolicy RetryPolicy::standard(RandomSource random) {
    return RetryPolicy({{{1, 1}, {1, 15}}, {{2, 2}, {15, 30}}, {{3, 3}, {30, 60}}}, std::move(random));
}

int RetryPolicy::timeout(int attempt) const {
    for (const auto& entry : attemptTimeouts_) {
        if (!entry.attemptRange.contains(attempt)) continue;
        // Checked before the draw, because std::uniform_int_distribution requires lower <= upper.
        if (entry.timeoutRange.isEmpty()) throw RetryPolicyError(RetryPolicyError::Case::noTimeoutForAttempt);
        return random_(entry.timeoutRange.lowerBound, entry.timeoutRange.upperBound);
    }
    throw RetryPolicyError(RetryPolicyError::Case::noMatchingAttemptRange);
}

}  // namespace orbis
