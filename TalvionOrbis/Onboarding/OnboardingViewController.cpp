/*
 * Builds the backdrop the sign-in screens share and copies the remembered organization identifier.
 * The identifier is read once, in the constructor, so a subclass already has it when its own
 * setupView() runs. The glow and the image are made on the first setupView() and reused after
 * that.
 */
#include "Onboarding/OnboardingViewController.h"

#include <QResizeEvent>

#include "Common/Views/ImageLayerView.h"
#include "Common/Views/Palette.h"
#include "Common/Views/RadialGradientView.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/API/OrganizationStore.h"

namespace orbis {

OnboardingViewController::OnboardingViewController(OrganizationStore& organizationManager, QWidget* parent)
    : QWidget(parent), organizationManager(organizationManager) {
    loadOrganizationId();
}

void OnboardingViewController::loadOrganizationId() {
    organizationId = organizationManager.organizationId();
}

void OnboardingViewController::setupView() {
    if (!gradient_) {
        gradient_ = new RadialGradientView(this);
        gradient_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    gradient_->setColors({Palette::white8(), Palette::clear()});
    gradient_->setGeometry(rect());
    gradient_->lower();
    setupImage();
}

// An empty `imageName` counts as unset and gives the default image.
void OnboardingViewController::setupImage() {
    if (!sideImage_) sideImage_ = new ImageLayerView(this);
    const std::string name = imageName && !imageName->empty() ? *imageName : kDefaultImageName;
    sideImage_->setImage(imageNamed(name));
    sideImage_->setGeometry(kImageX, kImageY, kImageWidth, kImageHeight);
    sideImage_->raise();
}

// A resize can arrive before setupView() has made the glow; the side image keeps its fixed place.
void OnboardingViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (gradient_) gradient_->setGeometry(rect());
}

}  // namespace orbis
