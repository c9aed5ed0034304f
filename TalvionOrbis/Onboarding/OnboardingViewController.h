#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "Onboarding/NavigationController.h"
#include "Onboarding/OnboardingNavigationDelegate.h"

namespace orbis {

class ImageLayerView;
class OrganizationStore;
class RadialGradientView;

// The base of the sign-in screens (method choice, browser and password sign-in): the soft radial
// glow behind the content, the side image (x 0, y 23, 260 × 420, "AccountLoginImage" unless the
// screen names another), the remembered organization identifier, and the weak navigation
// delegate. A subclass sets `imageName` in its setupView() and then calls this one; it calls
// setupView() at the end of its constructor.
class OnboardingViewController : public QWidget, public NavigationController {
  public:
    static constexpr const char* kDefaultImageName = "AccountLoginImage";
    static constexpr int kImageX = 0;
    static constexpr int kImageY = 23;
    static constexpr int kImageWidth = 260;
    static constexpr int kImageHeight = 420;

    // Reads the remembered organization identifier ("organizationId") through `organizationManager`.
    explicit OnboardingViewController(OrganizationStore& organizationManager, QWidget* parent = nullptr);

    std::weak_ptr<OnboardingNavigationDelegate> delegate;
    std::optional<std::string> imageName;
    std::optional<std::string> organizationId;
    OrganizationStore& organizationManager;

    // The side image view, none before setupView().
    ImageLayerView* sideImage() const { return sideImage_; }
    RadialGradientView* gradient() const { return gradient_; }

  protected:
    virtual void setupView();
    void loadOrganizationId();
    void setupImage();
    void resizeEvent(QResizeEvent* event) override;

  private:
    RadialGradientView* gradient_ = nullptr;
    ImageLayerView* sideImage_ = nullptr;
};

}  // namespace orbis
