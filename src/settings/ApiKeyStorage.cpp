/*
 * Both calls go straight to the shared secure store, so the callback's thread and lifetime rules
 * are the ones that store applies.
 */
#include "settings/ApiKeyStorage.h"

#include "platform/SecureStore.h"

namespace ApiKeyStorage {

void read(QObject* context, std::function<void(const QString&, const QString&)> done) {
  SecureStore::shared().readApiKey(context, std::move(done));
}

void write(const QString& key, QObject* context, std::function<void(bool, const QString&)> done) {
  SecureStore::shared().writeApiKey(key, context, std::move(done));
}

}  // namespace ApiKeyStorage
