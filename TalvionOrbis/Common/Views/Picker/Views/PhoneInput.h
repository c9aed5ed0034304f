#pragma once

#include <memory>
#include <optional>

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "Common/Views/Picker/PhoneInputModel.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "time/Scheduler.h"

namespace orbis {

class CountryCodeButton;
class ListPicker;
class PhoneInputDelegate;
class PhoneNumberFormatter;
class SearchEngine;
class TextField;

// The framed input for a mobile number: the country-code button ("+44" and an arrow), a 1-point
// divider and a digits field, 10 apart inside insets of 10 and 6. Each edit of the field goes
// through the formatter (digits only, cut at the selected country's limit) and is written back
// before the delegate hears of it. The button opens the country list (a ListPicker made on first
// use, as wide as the input, and kept) 8 below the input; while it is open the input looks
// unfocused and the arrow points up; any close points it down again and puts the caret at the end
// of the digits. The border shows the state: red when invalid, blue while focused, a thin dark
// line otherwise. The state lives in a PhoneInputModel. Main thread only.
class PhoneInput : public QWidget {
  public:
    using InputState = orbis::InputState;
    static constexpr int kInset = 10;
    static constexpr int kVerticalInset = 6;
    static constexpr int kSpacing = 10;

    // `searchEngine` must outlive the input. `currentRegion` chooses the country shown at first
    // (the system locale's region by default; none: "US").
    PhoneInput(PhoneNumberCountries countryCodes, std::shared_ptr<PhoneNumberFormatter> formatter,
               const SearchEngine& searchEngine, std::optional<int> inputLimit,
               std::optional<QString> currentRegion = PhoneInputModel::regionCode(QLocale::system()),
               QWidget* parent = nullptr, platform::Scheduler& scheduler = platform::Scheduler::system());
    ~PhoneInput() override;

    // Held weakly.
    void setDelegate(PhoneInputDelegate* delegate);
    PhoneInputDelegate* delegate() const;

    const PhoneInputModel& model() const { return model_; }
    const std::shared_ptr<PhoneNumberFormatter>& formatter() const { return model_.formatter(); }
    CountryCodeButton* countryCodeButton() const { return countryCodeButton_; }
    TextField* textField() const { return textField_; }
    QWidget* spacer() const { return spacer_; }
    // None only once a container it was shown in has destroyed it.
    TooltipView* tooltip() const { return tooltip_; }
    // None until the list was first opened.
    ListPicker* countryCodePicker() const { return countryCodePicker_; }

    bool isFocused() const { return model_.isFocused(); }
    // Set by the owner; shown at the next updateAppearance().
    InputState currentState() const { return model_.currentState(); }
    void setCurrentState(InputState state) { model_.setCurrentState(state); }
    void updateAppearance();
    BorderLook border() const { return model_.border(); }

    // Turns the input invalid and shows `message` (plain text) under it in `container`.
    void showError(const QString& message, QWidget& container);
    // The caret goes to the end of the digits, unless the field is being edited already.
    void focus();
    // Opens the country list; run by the button.
    void showCountryPicker();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void textDidChange();
    void countryChanged();
    void pickerClosed();

    const SearchEngine& searchEngine_;
    PhoneInputModel model_;
    std::shared_ptr<PhoneInput*> self_;
    std::weak_ptr<PhoneInputDelegate*> delegate_;
    QPointer<TooltipView> tooltip_;
    CountryCodeButton* countryCodeButton_;
    QWidget* spacer_;
    TextField* textField_;
    QPointer<ListPicker> countryCodePicker_;
};

}  // namespace orbis
