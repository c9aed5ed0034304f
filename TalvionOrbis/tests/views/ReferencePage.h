#pragma once

#include <memory>

#include <QWidget>

namespace orbis::testing {

// One page with the interface's vocabulary: the palette's swatches, every font face, the centred
// headlines, the radial gradient and a (still) spinner, on the palette's background.
std::unique_ptr<QWidget> makeReferencePage();

}  // namespace orbis::testing
