/*
 * Describes a second-factor method and converts between its enumerators and the backend's texts,
 * which match exactly and in lower case.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbis {

// An absent config and a config without a phone number are different states and compare unequal.
struct TwoFactorAuthMethodConfig {
    std::optional<std::string> phoneNumber;

    bool operator==(const TwoFactorAuthMethodConfig&) const = default;
};

// One second-factor method of the member.
struct TwoFactorAuthMethod {
    enum class Method { totp, sms, recovery, unknown };

    // A default-built method is unknown and disabled until decoding fills it in.
    Method method = Method::unknown;
    bool enabled = false;
    std::optional<TwoFactorAuthMethodConfig> config;

    bool operator==(const TwoFactorAuthMethod&) const = default;

    // Keep in step with methodFromRawValue, which must map each text back to its enumerator.
    static constexpr std::string_view rawValue(Method method) {
        switch (method) {
            case Method::totp: return "totp";
            case Method::sms: return "sms";
            case Method::recovery: return "recovery";
            case Method::unknown: return "unknown";
        }
        // Reached only by a value outside the enumerators.
        return "unknown";
    }
    // Never fails: any other text is the unknown method.
    static constexpr Method methodFromRawValue(std::string_view text) {
        if (text == "totp") return Method::totp;
        if (text == "sms") return Method::sms;
        if (text == "recovery") return Method::recovery;
        return Method::unknown;
    }
};

}  // namespace orbis
