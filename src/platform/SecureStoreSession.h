#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantList>
#include <array>
#include <functional>
#include <optional>

// A secret as the Secret Service carries it over the bus: (oayays).
// The service names "no object" (no prompt, no item made) with "/".
inline bool isNoObject(const QString& path) { return path.isEmpty() || path == QLatin1String("/"); }

struct SecretValue {
  QDBusObjectPath session;
  QByteArray parameters;  // the IV
  QByteArray value;       // encrypted
  QString contentType;
};
Q_DECLARE_METATYPE(SecretValue)
QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret);

// One encrypted session with the Secret Service, so the key never crosses the
// bus in the clear: Diffie-Hellman over the 1024-bit MODP group, HKDF-SHA256
// to an AES-128 key, AES-128-CBC with PKCS#7 padding and a fresh IV for each
// secret. Closed (and its key wiped) when it goes.
class SecretSession {
 public:
  using Call = std::function<QDBusMessage(const QString& path, const QString& iface, const QString& method,
                                          const QVariantList& arguments)>;
  using Key = std::array<unsigned char, 16>;
  static QString algorithm() { return QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7"); }

  explicit SecretSession(Call call);
  ~SecretSession();
  SecretSession(const SecretSession&) = delete;
  SecretSession& operator=(const SecretSession&) = delete;

  // Empty when the session is open and keyed; else why not, as the failed
  // reply `problemOf` turns into words, or a sentence of our own. A session
  // that failed holds no key and neither encrypts nor decrypts.
  QString open(const std::function<QString(const QDBusMessage&)>& problemOf);
  bool isOpen() const { return !m_path.path().isEmpty(); }
  QDBusObjectPath path() const { return m_path; }

  SecretValue encrypt(const QByteArray& plain, const QString& contentType) const;
  // Nothing when the secret is not for this session or does not decrypt
  // (wrong key, bad padding).
  std::optional<QByteArray> decrypt(const SecretValue& secret) const;

 private:
  Call m_call;
  QDBusObjectPath m_path;
  Key m_key{};
  bool m_keyed = false;
};
