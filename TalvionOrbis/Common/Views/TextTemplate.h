#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace orbis {

// Fills "%1" … "%99" of a template with `arguments` in one pass: text that an argument brings in is
// never read again, so an argument "%2" stays as typed. A placeholder without an argument stays as
// it is. `transform`, when given, is applied to each argument before it goes in (escapeMarkup for
// templates whose markup is read afterwards). Only the application's own texts are templates.
QString fillArguments(const QString& templateText, const QStringList& arguments,
                      const std::function<QString(const QString&)>& transform = {});

// The text with the characters that the style markup reads ('<', '>', '&') written as entities, so
// that it shows as typed when the markup is read.
QString escapeMarkup(const QString& text);

}  // namespace orbis
