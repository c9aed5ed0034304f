/*
 * Keeps the selected country, the button title and the formatter's settings in step for a phone
 * input. A pick and an international prefix found by format() both go through selectCountry(),
 * which updates the formatter before onChange runs. format() strips a recognised dialling code and
 * hands the rest to the formatter; other text goes to it whole, save a short "+" entry still being
 * typed.
 */
#include "Common/Views/Picker/PhoneInputModel.h"

#include <utility>

#include "Common/Views/Picker/PhoneNumberFormatter.h"

namespace orbis {

PhoneInputModel::PhoneInputModel(PhoneNumberCountries countryCodes,
                                 std::shared_ptr<PhoneNumberFormatter> formatter,
                                 std::optional<int> inputLimit, std::optional<QString> currentRegion)
    : countryCodes_(std::move(countryCodes)),
      formatter_(formatter ? std::move(formatter) : std::make_shared<PhoneNumberFormatter>()),
      inputLimit_(inputLimit) {
    const QString region = currentRegion.value_or(QString::fromLatin1(kDefaultRegion));
    for (const auto& country : countryCodes_) {
        if (country && country->region() == region) {
            // onChange is still empty during construction, so this first selection is silent.
            selectCountry(country);
            break;
        }
    }
}

std::optional<QString> PhoneInputModel::regionCode(const QLocale& locale) {
    if (locale.territory() == QLocale::AnyTerritory) return std::nullopt;
    const QString code = QLocale::territoryToCode(locale.territory());
    if (code.isEmpty()) return std::nullopt;
    return code;
}

void PhoneInputModel::selectCountry(std::shared_ptr<PhoneNumberCountry> country) {
    if (!country) return;
    phoneNumberCountry_ = std::move(country);
    buttonTitle_ = u'+' + phoneNumberCountry_->code();
    formatter_->setCurrentCountry(phoneNumberCountry_);
    formatter_->setMaxDigits(inputLimit_);
    changed();
}

namespace {
// Dialling codes have one to three digits, and none is the start of another.
constexpr int kLongestCode = 3;
}  // namespace

// The selected country wins over the main one, so typing a shared code such as +1 does not move
// the user to another region. Otherwise the main country for the code is taken, then the first
// listed.
std::shared_ptr<PhoneNumberCountry> PhoneInputModel::countryForCode(const QString& code) const {
    if (phoneNumberCountry_ && phoneNumberCountry_->code() == code) return phoneNumberCountry_;
    std::shared_ptr<PhoneNumberCountry> first;
    for (const auto& country : countryCodes_) {
        if (!country || country->code() != code) continue;
        if (country->isMainForCode()) return country;
        if (!first) first = country;
    }
    return first;
}

QString PhoneInputModel::format(const QString& text) {
    const QString trimmed = text.trimmed();
    const bool plus = trimmed.startsWith(u'+');
    if (plus || trimmed.startsWith(QStringLiteral("00"))) {
        const QString digits = PhoneNumberFormatter::digits(QStringView(trimmed).mid(plus ? 1 : 2));
        // With the UK listed, "+44 7700 900123" has the digits 447700900123: "4" matches nothing,
        // "44" does, and 7700900123 goes on to the formatter.
        for (int length = 1; length <= kLongestCode && length <= digits.size(); ++length) {
            if (auto country = countryForCode(digits.left(length))) {
                if (country != phoneNumberCountry_) selectCountry(std::move(country));
                return formatter_->format(digits.mid(length));
            }
        }
        // With three digits and still no match, the text loses its "+" and is formatted as plain
        // digits.
        if (plus && digits.size() < kLongestCode) return u'+' + digits;
    }
    return formatter_->format(text);
}

void PhoneInputModel::setFocused(bool focused) {
    isFocused_ = focused;
    changed();
}

void PhoneInputModel::pickerOpened() {
    // pickerClosed() does not bring the focus look back; that takes a setFocused(true).
    isFocused_ = false;
    pickerOpen_ = true;
    changed();
}

void PhoneInputModel::pickerClosed() {
    pickerOpen_ = false;
    changed();
}

void PhoneInputModel::changed() const {
    if (onChange) onChange();
}

}  // namespace orbis
