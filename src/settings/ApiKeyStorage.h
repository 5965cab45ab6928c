#pragma once

#include <QObject>
#include <QString>
#include <functional>

// The one place the settings reach the API key: the key field's first text
// and every edit. The key is never printed or logged.
namespace ApiKeyStorage {
// Hands the stored key (the credential item's text, else a value left under
// the defaults key "apiKey", else empty) to `done` in a later turn of
// `context`'s thread; not at all once `context` is gone. `problem` says why
// the keyring could not be read, empty when it could.
void read(QObject* context, std::function<void(const QString& key, const QString& problem)> done);
// Stores `key` in the credential item in place of the old one; once the
// keyring holds it, any value left under the defaults key is removed, and
// until then it stays. `done` hears on `context`'s thread whether the
// keyring took the key and, if not, why; while the keyring waits for the user
// to unlock it, at once that it is not stored yet (it is once the keyring opens).
void write(const QString& key, QObject* context,
           std::function<void(bool stored, const QString& problem)> done);
}  // namespace ApiKeyStorage
