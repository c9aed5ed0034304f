#include "Shared/Localization.h"

#include <QFile>
#include <QLocale>

#include <nlohmann/json.hpp>

namespace orbis {
namespace {

std::string systemLanguage() { return QLocale::system().name().toStdString(); }

}  // namespace

Localization::Localization(std::string root, std::optional<std::string> language) : root_(std::move(root)) {
    english_ = localizableStrings("en");
    // The English table wins for every key it holds, and a key it maps to itself stays that key:
    // as the member's own table it would add nothing, so it is not read a second time.
    const auto own = [this](const std::string& lang) {
        return lang == "en" ? std::nullopt : localizableStrings(lang);
    };
    std::string lang = language.value_or(systemLanguage());
    user_ = own(lang);
    if (!user_) {
        auto underscore = lang.find('_');
        if (underscore != std::string::npos) user_ = own(lang.substr(0, underscore));
    }
}

std::optional<StringTable> Localization::localizableStrings(const std::string& language) const {
    if (language.empty()) return std::nullopt;
    QFile file(QString::fromStdString(root_ + "/" + language + ".lproj/Localizable.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    StringTable table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return std::nullopt;
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

std::string Localization::localized(const std::string& key) const {
    if (english_) {
        auto it = english_->find(key);
        if (it != english_->end() && it->second != key) return it->second;
    }
    if (user_) {
        auto it = user_->find(key);
        if (it != user_->end()) return it->second;
    }
    return key;
}

const Localization& Localization::shared() {
    static const Localization instance;
    return instance;
}

std::string localized(const std::string& key) { return Localization::shared().localized(key); }

}  // namespace orbis
