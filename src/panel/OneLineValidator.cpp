#include "panel/OneLineValidator.h"

#include "panel/InputRules.h"

QValidator::State OneLineValidator::validate(QString& input, int& pos) const {
  // The cursor stays after the character it was after; a run of breaks cut
  // by the cursor is one blank, which the cursor then follows.
  const int cursor = int(InputRules::oneLine(input.left(pos)).size());
  input = InputRules::oneLine(input);
  pos = qMin(cursor, int(input.size()));
  return Acceptable;
}
