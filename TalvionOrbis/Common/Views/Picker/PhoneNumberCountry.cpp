/*
 * Turns a JSON array of regions and dialling codes into the country list, named in a given
 * language and sorted by name. The file is read whole and decoded into countries that have no name
 * yet; each then gets its name from ICU and a sort key without diacritics. Decoding is all or
 * nothing: a malformed element leaves the list empty, as an unreadable file does, and the reason
 * goes to the log.
 */
#include "Common/Views/Picker/PhoneNumberCountry.h"

#include <algorithm>
#include <utility>

#include <QFile>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "Common/Views/Picker/TextFolding.h"
#include "Logger/AppLogger.h"

namespace orbis {

PhoneNumberCountry::PhoneNumberCountry(QString region, QString code, QString country)
    : region_(std::move(region)), code_(std::move(code)), country_(std::move(country)) {}

// Gives text such as "United Kingdom 44": the code comes without the "+" that subtitle() puts
// before it.
QString PhoneNumberCountry::searchableText() const {
    return country_ + u' ' + code_;
}

QString PhoneNumberCountry::subtitle() const {
    return u'+' + code_;
}

// Returns an empty string for an empty region, a language tag ICU reports as a failure or a region
// it has no name for, so one test covers them.
QString regionDisplayName(const QString& region, const std::string& localeTag) {
    if (region.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale display = icu::Locale::forLanguageTag(localeTag, status);
    if (U_FAILURE(status)) return {};
    const QByteArray code = region.toUtf8();
    // The empty language makes a locale of the region alone, which is the part getDisplayCountry()
    // names.
    const icu::Locale regionLocale("", code.constData());
    if (regionLocale.isBogus()) return {};
    icu::UnicodeString name;
    regionLocale.getDisplayCountry(display, name);
    // The length is passed because ICU's buffer need not end in a NUL.
    const QString result(reinterpret_cast<const QChar*>(name.getBuffer()), name.length());
    // ICU answers with the code itself when it knows no name.
    if (result.compare(region, Qt::CaseInsensitive) == 0) return {};
    return result;
}

PhoneNumberCountries decodePhoneNumberCountries(const QByteArray& json, const std::string& localeTag) {
    PhoneNumberCountries countries;
    try {
        const auto document = nlohmann::json::parse(json.constData(), json.constData() + json.size());
        if (!document.is_array()) throw std::runtime_error("the top level is not an array");
        for (const auto& element : document) {
            if (!element.is_object()) throw std::runtime_error("an element is not an object");
            const auto region = element.find("region");
            const auto code = element.find("code");
            if (region == element.end() || !region->is_string())
                throw std::runtime_error("an element has no string \"region\"");
            if (code == element.end() || !code->is_string())
                throw std::runtime_error("an element has no string \"code\"");
            auto country = std::make_shared<PhoneNumberCountry>(QString::fromStdString(region->get<std::string>()),
                                                                QString::fromStdString(code->get<std::string>()));
            QString nationalPrefix;
            if (const auto prefix = element.find("nationalPrefix"); prefix != element.end()) {
                if (!prefix->is_string()) throw std::runtime_error("a \"nationalPrefix\" is not a string");
                const auto& digits = prefix->get_ref<const std::string&>();
                // A region without a trunk prefix leaves the key out; an empty string is refused
                // just as "0-" is.
                if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
                    throw std::runtime_error("a \"nationalPrefix\" is not digits");
                nationalPrefix = QString::fromStdString(digits);
            }
            std::vector<int> lengths;
            if (const auto found = element.find("lengths"); found != element.end()) {
                if (!found->is_array()) throw std::runtime_error("a \"lengths\" is not an array");
                for (const auto& length : *found) {
                    // The integer test comes first, so the range from 1 to kMaxPhoneDigits is
                    // checked on integers only.
                    if (!length.is_number_integer() || length.get<int>() < 1 || length.get<int>() > kMaxPhoneDigits)
                        throw std::runtime_error("a \"lengths\" entry is not a length");
                    lengths.push_back(length.get<int>());
                }
            }
            bool main = false;
            if (const auto found = element.find("main"); found != element.end()) {
                if (!found->is_boolean()) throw std::runtime_error("a \"main\" is not a boolean");
                main = found->get<bool>();
            }
            country->setNumbering(std::move(nationalPrefix), std::move(lengths), main);
            countries.push_back(std::move(country));
        }
    } catch (const std::exception& error) {
        LOG_ERROR(std::string("[PhoneNumberCountry] Cannot decode the phone number metadata: ") +
                  error.what());
        return {};
    }

    // Holding the key beside the country means folding runs once per country and not at each
    // comparison of the sort.
    struct Keyed {
        QString key;
        std::shared_ptr<PhoneNumberCountry> country;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(countries.size());
    for (auto& country : countries) {
        country->setCountry(regionDisplayName(country->region(), localeTag));
        // Braces evaluate left to right, so the key is read from the country before the pointer is
        // moved away. Putting the pointer first in Keyed would leave a null pointer to read the
        // name from.
        keyed.push_back({foldDiacritics(country->country()), std::move(country)});
    }
    // "Åland Islands" has the key "Aland Islands" and lands before "Albania"; by its own first
    // letter, U+00C5, it would follow the names starting with A to Z. Equal keys keep the file's
    // order, and countries without a name, whose key is empty, come first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return compareCodePoints(a.key, b.key) < 0; });
    PhoneNumberCountries sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.country));
    return sorted;
}

PhoneNumberCountries loadPhoneNumberCountries(const std::string& localeTag, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERROR("[PhoneNumberCountry] Cannot read the phone number metadata " + path.toStdString() + ": " +
                  file.errorString().toStdString());
        return {};
    }
    return decodePhoneNumberCountries(file.readAll(), localeTag);
}

}  // namespace orbis
