#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace orbis {

// Where the VPN layer's random choices come from (shuffles of server bands, picks of a bundle or
// an address), so that tests can fix them. Used on one thread.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed whole number in [0, bound); `bound` is at least 1.
    virtual std::size_t uniform(std::size_t bound) = 0;

    // A uniform random permutation (Fisher-Yates) of all items, or of those in [begin, end).
    template <typename T>
    void shuffle(std::vector<T>& items) {
        shuffle(items, 0, items.size());
    }
    template <typename T>
    void shuffle(std::vector<T>& items, std::size_t begin, std::size_t end) {
        for (std::size_t n = end - begin; n > 1; --n) {
            const std::size_t j = uniform(n);
            if (j != n - 1) std::swap(items[begin + n - 1], items[begin + j]);
        }
    }
};

// The system's random numbers: a 64-bit Mersenne Twister seeded from std::random_device.
class SystemRandomSource final : public RandomSource {
public:
    SystemRandomSource();
    explicit SystemRandomSource(std::uint64_t seed) : engine_(seed) {}
    std::size_t uniform(std::size_t bound) override;

private:
    std::mt19937_64 engine_;
};

}  // namespace orbis
