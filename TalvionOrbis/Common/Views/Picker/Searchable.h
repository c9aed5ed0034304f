#pragma once

#include <QString>

namespace orbis {

// An item a search engine can match: it offers one text.
class Searchable {
  public:
    virtual ~Searchable() = default;
    virtual QString searchableText() const = 0;
};

}  // namespace orbis
