#pragma once

#include <QtQml/qqml.h>

#include "conversation/ConversationViewModel.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"

// The engines' objects that the panes take, known to QML by type only.
struct ConversationViewModelForeign {
  Q_GADGET
  QML_FOREIGN(ConversationViewModel)
  QML_ANONYMOUS
};
struct ModelManagerForeign {
  Q_GADGET
  QML_FOREIGN(ModelManager)
  QML_ANONYMOUS
};
struct AudioModelManagerForeign {
  Q_GADGET
  QML_FOREIGN(AudioModelManager)
  QML_ANONYMOUS
};
