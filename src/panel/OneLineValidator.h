#pragma once

#include <QtQml/qqmlregistration.h>

#include <QValidator>

// Keeps the prompt field to the one line it shows: each run of line breaks
// that arrives (a paste, a middle click, an input method) becomes one blank,
// so the text sent is the text on screen. Nothing is ever refused.
class OneLineValidator : public QValidator {
  Q_OBJECT
  QML_ELEMENT
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};
