#include "platform/SecureStoreSession.h"

#include <gcrypt.h>

#include <QDBusVariant>
#include <cstring>
#include <memory>

namespace {
// The second Oakley group (RFC 2409), generator 2.
const char kPrime[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
constexpr size_t kPrimeBytes = 128;
constexpr size_t kBlock = 16;

bool gcryptReady() {
  static const bool ready = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Another library of the process may have set it up already.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // Locked memory for the private exponent where the system allows it;
      // without it, libgcrypt would warn on standard error.
      gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
      gcry_control(GCRYCTL_INIT_SECMEM, 16384, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  return ready;
}

struct MpiFree {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree>;

// Big-endian, left-padded with zeros to the prime's length: the service
// derives its key from all 128 bytes, leading zeros included.
QByteArray paddedBytes(gcry_mpi_t mpi) {
  QByteArray bytes(kPrimeBytes, '\0');
  size_t length = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, mpi) || length > kPrimeBytes) return {};
  if (gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(bytes.data()) + kPrimeBytes - length,
                     length, &length, mpi))
    return {};
  return bytes;
}

void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) explicit_bzero(bytes.data(), size_t(bytes.size()));
}

using Digest = std::array<unsigned char, 32>;

// HMAC-SHA256 of `data` under `key`; nothing when libgcrypt could not open,
// key or read the digest (a key of zeros would be a key anyone knows).
std::optional<Digest> hmac(const unsigned char* key, size_t keyLength, const unsigned char* data,
                           size_t length) {
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE)) return std::nullopt;
  std::optional<Digest> out;
  if (!gcry_md_setkey(md, key, keyLength)) {
    gcry_md_write(md, data, length);
    if (const unsigned char* digest = gcry_md_read(md, GCRY_MD_SHA256)) {
      out.emplace();
      std::memcpy(out->data(), digest, out->size());
    }
  }
  gcry_md_close(md);
  return out;
}

// The session's AES key from the shared secret; nothing when a digest failed.
std::optional<SecretSession::Key> deriveKey(const QByteArray& shared) {
  // HKDF-SHA256 (RFC 5869), empty salt and info: one block of output is enough.
  const Digest salt{};
  std::optional<Digest> prk =
      hmac(salt.data(), salt.size(), reinterpret_cast<const unsigned char*>(shared.constData()),
           size_t(shared.size()));
  if (!prk) return std::nullopt;
  const unsigned char counter = 1;
  std::optional<Digest> okm = hmac(prk->data(), prk->size(), &counter, 1);
  explicit_bzero(prk->data(), prk->size());
  if (!okm) return std::nullopt;
  SecretSession::Key key{};
  std::memcpy(key.data(), okm->data(), key.size());
  explicit_bzero(okm->data(), okm->size());
  return key;
}
}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

SecretSession::SecretSession(Call call) : m_call(std::move(call)) {}

SecretSession::~SecretSession() {
  explicit_bzero(m_key.data(), m_key.size());
  if (isOpen())
    m_call(m_path.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"), {});
}

QString SecretSession::open(const std::function<QString(const QDBusMessage&)>& problemOf) {
  const QString refused = QStringLiteral("the Secret Service refused an encrypted session");
  if (!gcryptReady()) return QStringLiteral("the cryptography library could not be set up");
  gcry_mpi_t scanned = nullptr;
  if (gcry_mpi_scan(&scanned, GCRYMPI_FMT_HEX, kPrime, 0, nullptr)) return refused;
  const Mpi prime(scanned);
  const Mpi generator(gcry_mpi_set_ui(nullptr, 2));
  const Mpi exponent(gcry_mpi_snew(1024));
  gcry_mpi_randomize(exponent.get(), 1024, GCRY_STRONG_RANDOM);
  const Mpi mine(gcry_mpi_new(1024));
  gcry_mpi_powm(mine.get(), generator.get(), exponent.get(), prime.get());

  const QDBusMessage reply =
      m_call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("OpenSession"),
             {algorithm(), QVariant::fromValue(QDBusVariant(QVariant(paddedBytes(mine.get()))))});
  if (reply.type() == QDBusMessage::ErrorMessage) return problemOf(reply);
  const QByteArray theirs = qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toByteArray();
  const QDBusObjectPath path = qdbus_cast<QDBusObjectPath>(reply.arguments().value(1));
  if (isNoObject(path.path())) return refused;
  // From here on the service holds a session, closed when this one goes.
  m_path = path;

  scanned = nullptr;
  if (theirs.isEmpty() ||
      gcry_mpi_scan(&scanned, GCRYMPI_FMT_USG, theirs.constData(), size_t(theirs.size()), nullptr))
    return refused;
  const Mpi peer(scanned);
  // A public value of 0, 1 or p-1 would give a guessable shared secret.
  const Mpi top(gcry_mpi_new(1024));
  gcry_mpi_sub_ui(top.get(), prime.get(), 1);
  if (gcry_mpi_cmp_ui(peer.get(), 1) <= 0 || gcry_mpi_cmp(peer.get(), top.get()) >= 0) return refused;

  const Mpi shared(gcry_mpi_snew(1024));
  gcry_mpi_powm(shared.get(), peer.get(), exponent.get(), prime.get());
  QByteArray sharedBytes = paddedBytes(shared.get());
  if (sharedBytes.isEmpty()) return refused;
  std::optional<Key> key = deriveKey(sharedBytes);
  wipe(sharedBytes);
  if (!key) return QStringLiteral("the session key could not be derived");
  m_key = *key;
  explicit_bzero(key->data(), key->size());
  m_keyed = true;
  return {};
}

SecretValue SecretSession::encrypt(const QByteArray& plain, const QString& contentType) const {
  SecretValue secret;
  secret.session = m_path;
  secret.contentType = contentType;
  if (!m_keyed) return secret;  // no value: the service refuses it
  QByteArray iv(kBlock, '\0');
  gcry_randomize(iv.data(), kBlock, GCRY_STRONG_RANDOM);
  // PKCS#7: always at least one byte of padding.
  const int pad = int(kBlock - size_t(plain.size()) % kBlock);
  QByteArray data = plain + QByteArray(pad, char(pad));
  gcry_cipher_hd_t cipher = nullptr;
  bool ok = !gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE);
  ok = ok && !gcry_cipher_setkey(cipher, m_key.data(), m_key.size()) &&
       !gcry_cipher_setiv(cipher, iv.constData(), kBlock) &&
       !gcry_cipher_encrypt(cipher, data.data(), size_t(data.size()), nullptr, 0);
  if (cipher) gcry_cipher_close(cipher);
  if (!ok) {
    wipe(data);
    return secret;  // no value: the service refuses it
  }
  secret.parameters = iv;
  secret.value = data;
  return secret;
}

std::optional<QByteArray> SecretSession::decrypt(const SecretValue& secret) const {
  // A secret encrypted for another session is not ours to read, whatever it decrypts to.
  if (!m_keyed || secret.session.path() != m_path.path()) return std::nullopt;
  if (secret.parameters.size() != int(kBlock) || secret.value.isEmpty() || secret.value.size() % kBlock)
    return std::nullopt;
  QByteArray data = secret.value;
  gcry_cipher_hd_t cipher = nullptr;
  bool ok = !gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE);
  ok = ok && !gcry_cipher_setkey(cipher, m_key.data(), m_key.size()) &&
       !gcry_cipher_setiv(cipher, secret.parameters.constData(), kBlock) &&
       !gcry_cipher_decrypt(cipher, data.data(), size_t(data.size()), nullptr, 0);
  if (cipher) gcry_cipher_close(cipher);
  const int pad = ok ? int(static_cast<unsigned char>(data.back())) : 0;
  ok = ok && pad >= 1 && pad <= int(kBlock);
  for (int i = data.size() - pad; ok && i < data.size(); ++i) ok = static_cast<unsigned char>(data[i]) == pad;
  if (!ok) {
    wipe(data);
    return std::nullopt;
  }
  QByteArray plain = data.left(data.size() - pad);
  wipe(data);
  return plain;
}
