#pragma once

#include <QMutex>
#include <QString>
#include <optional>

class Defaults;

// The one credential item that holds the Nivolt API key, in the desktop's
// Secret Service. The value is never printed or logged.
class SecureStore {
public:
  static SecureStore& shared();

  SecureStore(QString service, Defaults& defaults);

  // The key for the next request: the credential item's text, or, while the
  // item holds nothing, a value left under the defaults key "apiKey".
  QString apiKey();

  // Stores the key in the credential item; an empty key deletes the item.
  // Returns false when the Secret Service refused (the key is then kept in
  // memory for this run only, never written anywhere in the clear).
  bool setApiKey(const QString& key);

  // Reads the item again on the next apiKey().
  void invalidate();

  static QString defaultsKey() { return QStringLiteral("apiKey"); }

private:
  std::optional<QString> readItem();
  bool writeItem(const QString& key);

  QMutex m_mutex;
  QString m_service;
  Defaults& m_defaults;
  std::optional<QString> m_cached;
};
