/*
 * Wraps a ListPickerView in a popup window and runs one opening at a time. show() stores the
 * dismiss closure, gives the view its items and a wrapped select closure, then sizes, places and
 * focuses the window. Height changes travel back through onHeightChange to fitHeight(). Hiding the
 * window drops the activation watch and runs the stored dismiss closure.
 */
#include "Common/Views/Picker/Views/ListPicker.h"

#include <algorithm>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "Common/Views/Picker/Views/ListPickerView.h"
#include "Common/Views/TextInput/TextField.h"
#include "Shared/Localization.h"

namespace orbis {

ListPicker::ListPicker(const SearchEngine& searchEngine, const QRect& contentRect, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      pickerView_(new ListPickerView(searchEngine)),
      designedWidth_(std::max(contentRect.width(), 1)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pickerView_);
    pickerView_->textField()->setPlaceholder(QString::fromStdString(localized(kPlaceholderKey)));
    pickerView_->onHeightChange = [this] { fitHeight(); };
    setFixedWidth(designedWidth_);
    move(contentRect.topLeft());
    fitHeight();
}

ListPicker::~ListPicker() {
    // The view is a child widget, deleted by QWidget's destructor after this one has run, so its
    // callback into the picker is cut first.
    pickerView_->onHeightChange = nullptr;
    QObject::disconnect(activation_);
}

void ListPicker::fitHeight() {
    setFixedHeight(pickerView_->preferredHeight());
}

QPoint ListPicker::placement(const QWidget& anchor) {
    return anchor.mapToGlobal(QPoint(0, anchor.height())) + QPoint(0, kAnchorGap);
}

void ListPicker::show(ListPickerItems items, QWidget& anchor, OnSelect onSelect,
                      std::function<void()> onDismiss) {
    onDismissHandler_ = std::move(onDismiss);
    QPointer<ListPicker> self(this);
    pickerView_->configure(std::move(items), [self, onSelect = std::move(onSelect)](
                                                 const std::shared_ptr<const ListPickerItem>& item) {
        if (onSelect) onSelect(item);
        if (!self) return;
        self->runDismissHandler();
        self->close();
    });
    // As wide as it was made, or as its longest item needs, within the anchor's screen.
    int width = std::max(designedWidth_, pickerView_->preferredWidth());
    if (const QScreen* screen = anchor.screen()) width = std::min(width, screen->availableGeometry().width());
    // The designed width wins over the screen's. Made 300 wide with rows that need 420, the popup
    // is 420 on a 1920 screen, 400 on a 400 screen and still 300 on a 250 one.
    setFixedWidth(std::max(width, designedWidth_));
    move(placement(anchor));
    // A popup closes with the application's activation, as a click in another application does.
    QObject::disconnect(activation_);
    // The connection is kept so that it can be cut at the next hide or show; otherwise each
    // opening would add another watch.
    activation_ = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                   [this](Qt::ApplicationState state) {
                                       if (state != Qt::ApplicationActive && isVisible()) close();
                                   });
    // The base class is named because the show() overloads here hide QWidget::show().
    QWidget::show();
    raise();
    activateWindow();
    pickerView_->textField()->setFocus(Qt::PopupFocusReason);
}

// Nothing clears the stored closure, so a call on a hidden picker runs it once more.
void ListPicker::dismiss() {
    runDismissHandler();
    close();
}

void ListPicker::runDismissHandler() {
    // The handler may open the picker again; it runs on a copy.
    if (auto handler = onDismissHandler_) handler();
}

void ListPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListPicker::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Cut before the handler runs: a handler that reopens the picker makes a new connection, which
    // a later disconnect would remove.
    QObject::disconnect(activation_);
    // Every way of closing ends here: Escape, a click outside, the lost activation, a pick.
    runDismissHandler();
}

}  // namespace orbis
