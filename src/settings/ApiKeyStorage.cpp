#include "settings/ApiKeyStorage.h"

#include "platform/Defaults.h"
#include "platform/SecureStore.h"

#include <QMetaObject>
#include <QPointer>

namespace ApiKeyStorage {

void read(QObject* context, std::function<void(const QString&)> done) {
  const QString key = SecureStore::shared().apiKey();
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      context,
      [guard, key, done = std::move(done)] {
        if (guard) done(key);
      },
      Qt::QueuedConnection);
}

void write(const QString& key) {
  SecureStore::shared().setApiKey(key);
  Defaults::standard().remove(SecureStore::defaultsKey());
}

}  // namespace ApiKeyStorage
