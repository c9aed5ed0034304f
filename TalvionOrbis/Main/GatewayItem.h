#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "BackendClientKit/ServerBundle.h"
#include "Main/GatewayItemType.h"

namespace orbis {

// One row of a gateway list. A GatewayItem is a selectable gateway; a GatewayHeaderItem heads a
// section and is not selectable: consumers tell them apart by their type.
class GatewayItemProtocol {
  public:
    virtual ~GatewayItemProtocol() = default;
    virtual GatewayItemType type() const = 0;
    virtual std::string name() const = 0;
    virtual std::shared_ptr<BackendClientKit::ServerBundle> serverBundle() const = 0;
    virtual std::optional<QImage> image() const = 0;
};

// An organization or shared gateway. Its image: "ServerImage" for the organization's; for a
// shared one the flag "<identifier>_flag", else "ServerWithoutFlagImage".
class GatewayItem final : public GatewayItemProtocol {
  public:
    using ImageLookup = std::function<std::optional<QImage>(const std::string&)>;

    GatewayItem(GatewayItemType type, std::shared_ptr<BackendClientKit::ServerBundle> bundle,
                ImageLookup images)
        : type_(type), bundle_(std::move(bundle)), images_(std::move(images)) {}

    GatewayItemType type() const override { return type_; }
    // The bundle's name; "" when the bundle or its name is absent.
    std::string name() const override { return bundle_ && bundle_->name ? *bundle_->name : std::string(); }
    std::shared_ptr<BackendClientKit::ServerBundle> serverBundle() const override { return bundle_; }
    std::optional<QImage> image() const override;
    // The name of the image the row shows; "" for a header.
    std::string imageName() const;

  private:
    GatewayItemType type_;
    std::shared_ptr<BackendClientKit::ServerBundle> bundle_;
    ImageLookup images_;
};

class GatewayHeaderItem final : public GatewayItemProtocol {
  public:
    explicit GatewayHeaderItem(std::string name) : name_(std::move(name)) {}

    GatewayItemType type() const override { return GatewayItemType::header; }
    std::string name() const override { return name_; }
    std::shared_ptr<BackendClientKit::ServerBundle> serverBundle() const override { return nullptr; }
    std::optional<QImage> image() const override { return std::nullopt; }

  private:
    std::string name_;
};

}  // namespace orbis
