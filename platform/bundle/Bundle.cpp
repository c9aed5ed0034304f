/*
 * Answers lookups from a bundle's string map and keeps the process-wide main bundle as one atomic
 * pointer. Names fall back step by step, from display name to bundle name to identifier. Until
 * setMain() stores a pointer, main() serves a bundle built from the running executable's file
 * name.
 */
#include "bundle/Bundle.h"

#include <atomic>
#include <filesystem>

namespace platform {
namespace {

const Bundle& executableBundle() {
    // Built on first use and never freed, so references to it stay valid even during exit.
    static const Bundle* bundle = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::string name = ec ? std::string("unknown") : exe.filename().string();
        return new Bundle({{Bundle::kNameKey, name}, {Bundle::kIdentifierKey, "local." + name}});
    }();
    return *bundle;
}

std::atomic<const Bundle*> gMain{nullptr};

}  // namespace

std::optional<std::string> Bundle::infoValue(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Bundle::displayName() const {
    if (auto n = infoValue(kDisplayNameKey)) return n;
    return name();
}

std::optional<std::string> Bundle::name() const {
    if (auto n = infoValue(kNameKey)) return n;
    auto id = identifier();
    if (!id) return std::nullopt;
    std::string last;
    // For "com.demo." the parts are com, demo and an empty one that is skipped, giving "demo".
    std::size_t start = 0;
    while (start <= id->size()) {
        std::size_t dot = id->find('.', start);
        if (dot == std::string::npos) dot = id->size();
        if (dot > start) last = id->substr(start, dot - start);
        start = dot + 1;
    }
    if (last.empty()) return std::nullopt;
    return last;
}

const Bundle& Bundle::main() {
    const Bundle* b = gMain.load();
    return b != nullptr ? *b : executableBundle();
}

void Bundle::setMain(const Bundle& bundle) { gMain.store(&bundle); }

}  // namespace platform
