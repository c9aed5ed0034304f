#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QLocale>
#include <QString>

#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/TextInput/TextInputAppearance.h"

namespace orbis {

class PhoneNumberFormatter;

// The state of the phone input apart from its widgets: the countries offered, the selected one and
// what follows from it (the button's "+code", the formatter's country and digit limit), the focus
// and error looks, and whether the country list is open (the arrow it shows). Main thread only.
class PhoneInputModel {
  public:
    static constexpr const char* kDropdownArrow = "DropdownArrow";
    static constexpr const char* kDropupArrow = "DropupArrow";
    static constexpr const char* kDefaultRegion = "US";

    // Selects the first country whose region is `currentRegion` exactly (none: "US"); when none
    // matches, no country is selected and the formatter keeps no country and no limit.
    PhoneInputModel(PhoneNumberCountries countryCodes, std::shared_ptr<PhoneNumberFormatter> formatter,
                    std::optional<int> inputLimit, std::optional<QString> currentRegion);

    // The two-letter region of a locale; none for a locale without one (the C locale).
    static std::optional<QString> regionCode(const QLocale& locale);

    const PhoneNumberCountries& countryCodes() const { return countryCodes_; }
    const std::shared_ptr<PhoneNumberFormatter>& formatter() const { return formatter_; }
    std::optional<int> inputLimit() const { return inputLimit_; }

    const std::shared_ptr<PhoneNumberCountry>& phoneNumberCountry() const { return phoneNumberCountry_; }
    // A pick: the button shows "+" and its code, the formatter takes it and the input limit. The
    // text already typed is not cut (the next edit is).
    void selectCountry(std::shared_ptr<PhoneNumberCountry> country);
    // "+44"; empty while no country is selected.
    const QString& buttonTitle() const { return buttonTitle_; }

    // The member's edit, through the formatter: the text to write back. Text in international form
    // ("+44 7700 900123", "0044 …") whose digits after the "+" or "00" start with a known dialling
    // code selects that code's country (the selected one when it has that code, else the region the
    // code stands for) and keeps only the rest; a "+" with fewer than three digits and no code yet
    // is kept as it is, so that the code can be typed.
    QString format(const QString& text);

    bool isFocused() const { return isFocused_; }
    void setFocused(bool focused);
    InputState currentState() const { return currentState_; }
    void setCurrentState(InputState state) { currentState_ = state; }
    BorderLook border() const { return TextInputAppearance::border(currentState_, isFocused_); }

    // The country list opened: the control looks unfocused and the arrow points up.
    void pickerOpened();
    // Any close of the list (pick, Escape, loss of activation); harmless when repeated.
    void pickerClosed();
    bool isPickerOpen() const { return pickerOpen_; }
    const char* arrowImage() const { return pickerOpen_ ? kDropupArrow : kDropdownArrow; }

    // Runs after each change of the title, the look or the arrow.
    std::function<void()> onChange;

  private:
    void changed() const;
    std::shared_ptr<PhoneNumberCountry> countryForCode(const QString& code) const;

    PhoneNumberCountries countryCodes_;
    std::shared_ptr<PhoneNumberFormatter> formatter_;
    std::optional<int> inputLimit_;
    std::shared_ptr<PhoneNumberCountry> phoneNumberCountry_;
    QString buttonTitle_;
    bool isFocused_ = false;
    InputState currentState_ = InputState::valid;
    bool pickerOpen_ = false;
};

}  // namespace orbis
