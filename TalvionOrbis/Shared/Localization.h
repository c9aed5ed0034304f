#pragma once

#include <map>
#include <optional>
#include <string>

namespace orbis {

using StringTable = std::map<std::string, std::string>;

// The application's string tables: one JSON object of key → text per language, compiled in as Qt
// resources at "<root>/<language>.lproj/Localizable.json". The English table wins for every key it
// holds; other keys come from the member's language; a key no table holds is its own text.
class Localization {
public:
    static constexpr const char* kDefaultRoot = ":/orbis/l10n";

    // `language` like "de_DE" or "de" (the member's language by default).
    explicit Localization(std::string root = kDefaultRoot, std::optional<std::string> language = std::nullopt);

    std::string localized(const std::string& key) const;

    // The table of one language; none when it is missing, unreadable, or not entirely text to text.
    std::optional<StringTable> localizableStrings(const std::string& language) const;
    // The English table read this way (the backend error texts come from it).
    const std::optional<StringTable>& englishStrings() const { return english_; }

    // The process-wide tables of the application.
    static const Localization& shared();

private:
    std::string root_;
    std::optional<StringTable> english_;
    std::optional<StringTable> user_;
};

// Every text the member sees goes through here.
std::string localized(const std::string& key);

}  // namespace orbis
