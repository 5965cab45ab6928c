#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The one place the settings reach the API key: the key field's first text
// and every edit. The key is never printed or logged.
namespace ApiKeyStorage {
// Hands the stored key (the credential item's text, else a value left under
// the defaults key "apiKey", else empty) to `done` in a later turn of
// `context`'s thread; not at all once `context` is gone.
void read(QObject* context, std::function<void(const QString&)> done);
// Stores `key` in the credential item in place of the old one and removes
// any value left under the defaults key.
void write(const QString& key);
}  // namespace ApiKeyStorage
