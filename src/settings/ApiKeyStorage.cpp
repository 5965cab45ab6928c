#include "settings/ApiKeyStorage.h"

#include "platform/Defaults.h"
#include "platform/SecureStore.h"

namespace ApiKeyStorage {

void read(QObject* context, std::function<void(const QString&)> done) {
  SecureStore::shared().readApiKey(context, std::move(done));
}

void write(const QString& key) {
  SecureStore::shared().writeApiKey(key);
  Defaults::standard().remove(SecureStore::defaultsKey());
}

}  // namespace ApiKeyStorage
