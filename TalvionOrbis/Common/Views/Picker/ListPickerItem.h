#pragma once

#include <QString>

#include "Common/Views/Picker/Searchable.h"

namespace orbis {

// A row of the list picker: its main text, its second text, and the text it is searched by.
class ListPickerItem : public Searchable {
  public:
    virtual QString title() const = 0;
    virtual QString subtitle() const = 0;
};

}  // namespace orbis
