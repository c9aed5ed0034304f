#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// A code bundle: the information compiled into one library or executable. Bundles are compared
// by identity (address); each library keeps one static instance and hands out references to it.
class Bundle {
public:
    static constexpr const char* kNameKey = "CFBundleName";
    static constexpr const char* kDisplayNameKey = "CFBundleDisplayName";
    static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
    static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* kBuildKey = "CFBundleVersion";

    explicit Bundle(std::map<std::string, std::string> info) : info_(std::move(info)) {}
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    std::optional<std::string> infoValue(const std::string& key) const;
    std::optional<std::string> identifier() const { return infoValue(kIdentifierKey); }
    std::optional<std::string> shortVersion() const { return infoValue(kShortVersionKey); }
    std::optional<std::string> build() const { return infoValue(kBuildKey); }

    // The display name: "CFBundleName" when present; else the last non-empty component of the
    // identifier split at "."; else none.
    std::optional<std::string> name() const;
    // The name shown to people (the product's name, spaces and all): "CFBundleDisplayName" when
    // present, else name(). Files and folders keep to name().
    std::optional<std::string> displayName() const;

    // The executable's own bundle. An executable installs it once at start with setMain(); until
    // then it is a bundle named after the running executable's file.
    static const Bundle& main();
    static void setMain(const Bundle& bundle);  // the bundle must outlive every later use

private:
    std::map<std::string, std::string> info_;
};

}  // namespace platform
