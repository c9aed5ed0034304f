#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "Common/Views/Picker/Searchable.h"

namespace orbis {

using SearchableList = std::vector<std::shared_ptr<const Searchable>>;

// A search over items: returns items drawn from `items` (the same objects), filtered and in the
// engine's order. Never fails; `items` is not changed.
class SearchEngine {
  public:
    virtual ~SearchEngine() = default;
    virtual SearchableList search(const SearchableList& items, const QString& query) const = 0;
};

}  // namespace orbis
