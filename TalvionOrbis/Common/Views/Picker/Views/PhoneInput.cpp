/*
 * Joins a country button, a digits field and a popup country list around one PhoneInputModel. An
 * edit goes from the field through model_.format(), back into the field if the text changed, and
 * then to the delegate. A pick in the list goes to the model first and then to the button's title.
 * The callbacks set on the button and the field, and the closures given to the list, reach the
 * input through a weak reference to self_, which the destructor resets before anything else.
 */
#include "Common/Views/Picker/Views/PhoneInput.h"

#include <algorithm>

#include <QHBoxLayout>

#include "Common/Views/Palette.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/PhoneInputDelegate.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {
namespace {

// The number of ASCII digits before `position` in `text`: where the caret goes once only digits
// are left.
int digitsBefore(const QString& text, int position) {
    // For "07-911" and position 4 the part before the caret is "07-9", which gives 3.
    return static_cast<int>(PhoneNumberFormatter::digits(QStringView(text).left(position)).size());
}

}  // namespace

PhoneInput::PhoneInput(PhoneNumberCountries countryCodes, std::shared_ptr<PhoneNumberFormatter> formatter,
                       const SearchEngine& searchEngine, std::optional<int> inputLimit,
                       std::optional<QString> currentRegion, QWidget* parent, platform::Scheduler& scheduler)
    : QWidget(parent),
      searchEngine_(searchEngine),
      model_(std::move(countryCodes), std::move(formatter), inputLimit, std::move(currentRegion)),
      self_(std::make_shared<PhoneInput*>(this)),
      tooltip_(new TooltipView(scheduler)),
      countryCodeButton_(new CountryCodeButton),
      spacer_(new QWidget),
      textField_(new TextField) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    std::weak_ptr<PhoneInput*> weak = self_;
    // Returns null once self_ has been reset, so each callback tests the result before using it.
    auto live = [weak]() -> PhoneInput* {
        const auto self = weak.lock();
        return self ? *self : nullptr;
    };

    if (const auto arrow = imageNamed(PhoneInputModel::kDropdownArrow)) countryCodeButton_->setImage(*arrow);
    textField_->setAccessibleName(QString::fromStdString(localized("phone_number")));
    countryCodeButton_->onMouseDown = [live] {
        if (auto* self = live()) self->showCountryPicker();
    };
    spacer_->setFixedWidth(1);
    spacer_->setAutoFillBackground(true);
    QPalette line = spacer_->palette();
    line.setColor(QPalette::Window, Palette::deepBackground());
    spacer_->setPalette(line);

    textField_->onFocus = [live] {
        auto* self = live();
        if (!self) return;
        // The model changes before the delegate is called, so a delegate that asks isFocused() or
        // border() gets the new state; the end of editing keeps the same order.
        self->model_.setFocused(true);
        if (auto* d = self->delegate()) d->phoneInputDidBeginEditing(*self);
    };
    textField_->onEndEditing = [live] {
        auto* self = live();
        if (!self) return;
        self->model_.setFocused(false);
        if (auto* d = self->delegate()) d->phoneInputDidEndEditing(*self);
    };
    textField_->onSubmit = [live] {
        auto* self = live();
        if (!self) return;
        if (auto* d = self->delegate()) d->phoneInputDidSubmit(*self);
    };
    // textEdited is not sent for setText(), so the rewriting in textDidChange() does not call it
    // again.
    QObject::connect(textField_, &QLineEdit::textEdited, this, [this] { textDidChange(); });

    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(kInset, kVerticalInset, kInset, kVerticalInset);
    stack->setSpacing(kSpacing);
    stack->addWidget(countryCodeButton_, 0, Qt::AlignVCenter);
    stack->addWidget(spacer_);
    stack->addWidget(textField_, 1, Qt::AlignVCenter);

    // A model change only schedules a repaint; paintEvent() then reads the border from the model.
    model_.onChange = [this] { update(); };
    countryChanged();
    updateAppearance();
}

PhoneInput::~PhoneInput() {
    // Closures handed out find the input gone from here on.
    self_.reset();
    model_.onChange = nullptr;
    textField_->onFocus = nullptr;
    textField_->onEndEditing = nullptr;
    textField_->onSubmit = nullptr;
    QObject::disconnect(textField_, nullptr, this, nullptr);
    // The list is a child of the window and the tooltip may belong to a container, so neither is
    // sure to go with the input. Each pointer is null if its widget is already gone, and deleting
    // null does nothing.
    delete countryCodePicker_.data();
    delete tooltip_.data();
}

void PhoneInput::setDelegate(PhoneInputDelegate* delegate) {
    // Null leaves an empty reference, and delegate() then returns null.
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<PhoneInputDelegate*>();
}

// The result is for use at once, not for keeping: the lock holds the slot that points to the
// delegate, not the delegate itself.
PhoneInputDelegate* PhoneInput::delegate() const {
    const auto slot = delegate_.lock();
    return slot ? *slot : nullptr;
}

void PhoneInput::countryChanged() {
    if (!model_.phoneNumberCountry()) return;
    countryCodeButton_->setTitle(model_.buttonTitle());
    countryCodeButton_->updateAppearance();
}

void PhoneInput::textDidChange() {
    const QString typed = textField_->text();
    // Noted first because format() can change the model's country as well as return the text.
    const auto countryBefore = model_.phoneNumberCountry();
    const QString formatted = model_.format(typed);
    // A number pasted in international form picks its country.
    if (model_.phoneNumberCountry() != countryBefore) countryChanged();
    // Unchanged text is left alone, since setText() moves the caret to the end and clears the undo
    // history.
    if (formatted != typed) {
        // Worked out before setText() moves the caret. With "07-911" rewritten as "07911", a caret
        // at 4 goes to 3. If six digits stand before the caret and the text is cut to five, it
        // goes to 5.
        const int caret =
            std::min(digitsBefore(typed, textField_->cursorPosition()), static_cast<int>(formatted.size()));
        textField_->setText(formatted);
        textField_->setCursorPosition(caret);
    }
    if (auto* d = delegate()) d->phoneInputDidChange(*this);
}

void PhoneInput::updateAppearance() {
    update();
}

void PhoneInput::showError(const QString& message, QWidget& container) {
    model_.setCurrentState(InputState::invalid);
    updateAppearance();
    // If a container has already destroyed the tooltip, the input still turns invalid, without a
    // message.
    if (tooltip_) tooltip_->show(message, container, *this);
}

void PhoneInput::focus() {
    // Both tests are needed: an editing session can outlast the loss of focus to a popup, and the
    // field must then take the focus back.
    if (textField_->isEditing() && textField_->hasFocus()) return;
    textField_->setFocus(Qt::OtherFocusReason);
    textField_->setCursorPosition(static_cast<int>(textField_->text().size()));
}

void PhoneInput::showCountryPicker() {
    model_.pickerOpened();
    // The pointer turns null if the window deletes the list, and the next opening then makes
    // another.
    if (!countryCodePicker_) {
        // Only the rectangle's width has an effect, because show() places the list and its rows
        // set the height.
        countryCodePicker_ = new ListPicker(searchEngine_, QRect(0, 0, width(), 1), window());
    }
    std::weak_ptr<PhoneInput*> weak = self_;
    countryCodePicker_->show<PhoneNumberCountry>(
        model_.countryCodes(), *this,
        [weak](const std::shared_ptr<PhoneNumberCountry>& country) {
            const auto self = weak.lock();
            if (!self) return;
            (*self)->model_.selectCountry(country);
            (*self)->countryChanged();
        },
        [weak] {
            if (const auto self = weak.lock()) (*self)->pickerClosed();
        });
    if (const auto arrow = imageNamed(PhoneInputModel::kDropupArrow)) countryCodeButton_->setImage(*arrow);
}

// A pick runs this twice, once before the list closes and once as it hides, so the steps here must
// bear repeating.
void PhoneInput::pickerClosed() {
    model_.pickerClosed();
    if (const auto arrow = imageNamed(PhoneInputModel::kDropdownArrow)) countryCodeButton_->setImage(*arrow);
    // The field may have kept its editing session through the popup (a popup takes the focus
    // without ending it); then it only gets its look and caret back.
    const bool resumed = textField_->isEditing();
    textField_->setFocus(Qt::OtherFocusReason);
    textField_->setCursorPosition(static_cast<int>(textField_->text().size()));
    // A session that went on through the popup may bring no new onFocus, so the model is marked
    // focused here. resumed is read before setFocus(), which can itself start a session.
    if (resumed && !model_.isFocused()) model_.setFocused(true);
}

QSize PhoneInput::sizeHint() const {
    const QSize field = textField_->sizeHint();
    const QSize button = countryCodeButton_->sizeHint();
    // A button of 50 by 20 and a field of 120 by 22 give 20 + 50 + 1 + 120 + 20 = 211 wide and 22
    // + 12 = 34 high.
    return {2 * kInset + button.width() + 1 + field.width() + 2 * kSpacing,
            std::max(field.height(), button.height()) + 2 * kVerticalInset};
}

void PhoneInput::paintEvent(QPaintEvent*) {
    TextInputAppearance::paintFrame(*this, model_.border());
}

}  // namespace orbis
