#pragma once

#include <QtQml/qqml.h>

#include "conversation/ConversationViewModel.h"
#include "conversation/ZorbelSession.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"

// The engines' long-lived objects under their own names, so that the views
// that are handed one can say which. The application makes them; QML never does.
struct ConversationViewModelForeign {
  Q_GADGET
  QML_FOREIGN(ConversationViewModel)
  QML_NAMED_ELEMENT(ConversationViewModel)
  QML_UNCREATABLE("made by the application")
};
struct ModelManagerForeign {
  Q_GADGET
  QML_FOREIGN(ModelManager)
  QML_NAMED_ELEMENT(ModelManager)
  QML_UNCREATABLE("made by the application")
};
struct ModelDownloaderForeign {
  Q_GADGET
  QML_FOREIGN(ModelDownloader)
  QML_NAMED_ELEMENT(ModelDownloader)
  QML_UNCREATABLE("made by the application")
};
struct AudioModelManagerForeign {
  Q_GADGET
  QML_FOREIGN(AudioModelManager)
  QML_NAMED_ELEMENT(AudioModelManager)
  QML_UNCREATABLE("made by the application")
};
struct ZorbelSessionForeign {
  Q_GADGET
  QML_FOREIGN(ZorbelSession)
  QML_NAMED_ELEMENT(ZorbelSession)
  QML_UNCREATABLE("made by the application")
};
