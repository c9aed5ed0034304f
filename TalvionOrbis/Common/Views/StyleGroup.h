#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "Common/Views/AttributedText.h"
#include "Common/Views/LabelStyle.h"

namespace orbis {

// A base style for a whole text and named styles for its marked spans. The markup is ours and
// small: "<name>…</name>" marks a span for the style `name`; spans nest, the inner style winning
// where both set an item. Only the names of the group are tags: any other '<' is text, as is a tag
// without its partner. "&lt;", "&gt;" and "&amp;" stand for the characters they name (see
// escapeMarkup). Only the application's own texts are markup; outside text goes in as an argument.
class StyleGroup {
  public:
    std::optional<TextStyle> base;
    std::vector<std::pair<std::string, TextStyle>> styles;  // in the order given

    // The marked text with its styles applied; unmarked text takes the base style.
    AttributedText apply(const QString& markup) const;
    // The template filled with `arguments` first, each escaped, so an argument shows as typed.
    AttributedText apply(const QString& markupTemplate, const QStringList& arguments) const;

  private:
    const TextStyle* style(const QString& name) const;
};

}  // namespace orbis
