/*
 * Gives the role name of a message type; every type other than user reads as "assistant".
 */
#include "conversation/MessageRow.h"

QString toString(MessageType type) {
  return type == MessageType::user ? QStringLiteral("user") : QStringLiteral("assistant");
}
