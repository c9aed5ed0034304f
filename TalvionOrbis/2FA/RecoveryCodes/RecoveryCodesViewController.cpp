/*
 * Builds the screen that shows the recovery codes and leaves it through a confirmation. The
 * constructor makes the headlines, the button and then the grid; setupGrid settles the codes per
 * row and the grid height once, from the font and the design width, so a later resize does not
 * regroup the codes. resizeEvent and heightForWidth rely on the same insets and on gridHeight_, so
 * a change to one needs the same change in the other. The way out runs from the alert's primary
 * action to the weakly held handler.
 */
#include "2FA/RecoveryCodes/RecoveryCodesViewController.h"

#include <algorithm>
#include <cstddef>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "2FA/Alert/TwoFactorAlertWindowController.h"
#include "2FA/TwoFactorScreen.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
const QSize kButtonSize{230, 28};
constexpr int kBottomInset = 24;
constexpr int kGridGap = 20;
constexpr int kGridHeight = 138;
// The least room between the headlines and the codes.
constexpr int kHeadlinesGap = 8;
// The grid's insets, the room between its codes, and the width it has in the two-factor window.
const QMargins kGridInsets(12, 16, 12, 16);
constexpr int kCodeSpacing = 12;
constexpr int kRowSpacing = 14;
// The codes are grouped in the constructor, before the widget has its final size, so the fit is
// measured against this design width and not against width().
constexpr int kGridWidth = 500 - 2 * twofactor::kSideInset;

QString loc(const char* key) {
    return QString::fromStdString(localized(key));
}

// Gives nullptr for the methods that have no success title; the constructor then shows an empty
// title above the usual subtitle.
const char* titleKey(TwoFactorAuthMethod::Method method) {
    switch (method) {
        case TwoFactorAuthMethod::Method::totp:
            return "setup_2fa_totp_success_title";
        case TwoFactorAuthMethod::Method::sms:
            return "setup_2fa_sms_success_title";
        case TwoFactorAuthMethod::Method::recovery:
        case TwoFactorAuthMethod::Method::unknown:
            return nullptr;
    }
    return nullptr;
}

// The rounded box around the codes: the input background with a thin dark border.
class GridContainer : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::black20(), 0.5));
        painter.setBrush(Palette::inputBackground());
        // The pen is 0.5 wide and centred on its path, so pulling the rectangle in by half of
        // that, 0.25, keeps the whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 4.0, 4.0);
    }
};
}  // namespace

RecoveryCodesViewController::RecoveryCodesViewController(
    TwoFactorAuthMethod::Method method, std::shared_ptr<RecoveryCodesDataProvider> dataProvider,
    std::weak_ptr<Setup2FARecoveryCodesHandler> handler, QWidget* parent)
    : QWidget(parent), method_(method), dataProvider_(std::move(dataProvider)), handler_(std::move(handler)) {
    headlinesView_ = new CenteredHeadlinesView(this);
    const char* title = titleKey(method_);
    headlinesView_->configure(title ? loc(title) : QString(), loc("setup_2fa_success_subtitle"));
    actionButton_ = new PrimaryButton(this);
    actionButton_->setTitle(loc("setup_2fa_success_button_title"));
    actionButton_->setFixedSize(kButtonSize);
    QObject::connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonPressed(); });
    setupGrid();
}

// Measures the widest code, lowers the number of columns until a row fits, then makes one label
// per code. It leaves gridHeight_ set, which both the layout and heightForWidth need.
void RecoveryCodesViewController::setupGrid() {
    gridViewContainer_ = new GridContainer(this);
    // Each row shares its width equally among its codes; the rows share the height.
    auto* grid = new QVBoxLayout(gridViewContainer_);
    grid->setContentsMargins(kGridInsets);
    grid->setSpacing(kRowSpacing);
    const auto font = fontNamed("SF Mono Regular", 12);
    QPalette white;
    white.setColor(QPalette::WindowText, Qt::white);
    // Without a data provider there are no rows: the box stays empty and keeps its designed
    // height.
    auto rows = dataProvider_ ? dataProvider_->rows() : std::vector<std::vector<std::string>>{};
    // Fewer codes to a row where a larger system font makes them too wide for it.
    std::vector<std::string> codes;
    std::size_t columns = 0;
    for (const auto& row : rows) {
        codes.insert(codes.end(), row.begin(), row.end());
        columns = std::max(columns, row.size());
    }
    // Where the named font is missing, the default font is measured, and the labels below get no
    // font of their own.
    const QFontMetrics metrics(font.value_or(QFont()));
    int widest = 0;
    for (const auto& code : codes)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(code)));
    // Counts each column as wide as the widest code, since the columns are equal. With codes 80
    // wide, 4 columns need 4 * 80 + 3 * 12 + 24 = 380.
    const auto fits = [&](std::size_t count) {
        const int n = static_cast<int>(count);
        return n * widest + (n - 1) * kCodeSpacing + kGridInsets.left() + kGridInsets.right() <= kGridWidth;
    };
    if (columns > 1 && !fits(columns)) {
        while (columns > 1 && !fits(columns)) --columns;
        // The codes are dealt out again in the same order: 8 codes at 3 columns become rows of 3,
        // 3 and 2. The count of columns stops at 1 even if a single code is too wide, so the step
        // of this loop cannot be zero.
        rows.clear();
        for (std::size_t i = 0; i < codes.size(); i += columns) {
            const auto first = codes.begin() + static_cast<std::ptrdiff_t>(i);
            const auto count = static_cast<std::ptrdiff_t>(std::min(columns, codes.size() - i));
            rows.emplace_back(first, first + count);
        }
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // An entry is opened before the row's labels are made, so codeLabels_ has the same shape
        // as the grid shown, after any regrouping.
        codeLabels_.emplace_back();
        auto* line = new QHBoxLayout();
        line->setSpacing(kCodeSpacing);
        grid->addLayout(line, 1);
        for (const auto& code : rows[row]) {
            auto* label = new QLabel(QString::fromStdString(code));
            // Keeps QLabel from reading a code as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setPalette(white);
            if (font) label->setFont(*font);
            // Ignoring the labels' own width lets the equal stretch alone divide the row. It also
            // means the layout will not widen for a long code, which is why the fit is worked out
            // above.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(label, 1);
            codeLabels_.back().push_back(label);
        }
    }
    // The designed height, or the rows' own where a larger system font needs more.
    gridHeight_ = std::max(kGridHeight, grid->totalMinimumSize().height());
}

// The alert's answer may come after this view is gone, so the action holds a QPointer and not a
// plain this. The handler is locked at the moment of the answer; if it no longer exists, nothing
// happens.
void RecoveryCodesViewController::showConfirmationAlert() {
    QPointer<RecoveryCodesViewController> weak(this);
    const TwoFactorAlertViewController::Action primary{
        localized("2fa_recovery_codes_alert_primary_action_title"), [weak] {
            if (!weak) return;
            if (const auto handler = weak->handler_.lock()) handler->recoveryCodesDidFinish();
        }};
    TwoFactorAlertWindowController::present(
        this,
        {localized("2fa_recovery_codes_alert_title"), localized("2fa_sms_recovery_codes_alert_subtitle")},
        primary,
        TwoFactorAlertViewController::Action{localized("2fa_recovery_codes_alert_secondary_action_title"),
                                             {}},
        true, {});
}

// The button is placed first, because the grid is stacked upwards from the button's top edge: a
// taller grid grows towards the headlines.
void RecoveryCodesViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    twofactor::layoutHeadlines(*this, *headlinesView_);
    actionButton_->move((width() - kButtonSize.width()) / 2, height() - kBottomInset - kButtonSize.height());
    gridViewContainer_->setGeometry(twofactor::kSideInset, actionButton_->y() - kGridGap - gridHeight_,
                                    std::max(0, width() - 2 * twofactor::kSideInset), gridHeight_);
}

// Adds up the same stack from top to bottom. With the designed grid height the fixed parts below
// the headlines come to 8 + 138 + 20 + 28 + 24 = 218.
int RecoveryCodesViewController::heightForWidth(int width) const {
    const int headlines = headlinesView_->heightForWidth(std::max(0, width - 2 * twofactor::kSideInset));
    return twofactor::kTopInset + headlines + kHeadlinesGap + gridHeight_ + kGridGap + kButtonSize.height() +
           kBottomInset;
}

}  // namespace orbis
