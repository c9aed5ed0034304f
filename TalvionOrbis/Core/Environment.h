#pragma once

#include <optional>
#include <string_view>

namespace orbis {

// The backend environment, stored as its raw text.
enum class Environment { prod, test };

constexpr std::string_view rawValue(Environment environment) {
    return environment == Environment::test ? "test" : "prod";
}

constexpr std::optional<Environment> environmentFromRawValue(std::string_view text) {
    if (text == "prod") return Environment::prod;
    if (text == "test") return Environment::test;
    return std::nullopt;
}

// Where the chosen environment is kept (the settings implement it).
class EnvironmentStorable {
public:
    virtual ~EnvironmentStorable() = default;
    virtual std::optional<Environment> environment() const = 0;
    virtual void setEnvironment(std::optional<Environment> environment) = 0;
};

}  // namespace orbis
