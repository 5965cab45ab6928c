/*
 * Keeps the signed-in state of the chat service. getUserInfo asks for the current user and stores
 * it, or clears it on an error; currentUserChanged is emitted either way. sessionCookie reads the
 * session cookie from the shared cookie jar. CoordinatorModel asks the service for a login
 * location and opens it in the browser. Answers come through Request::attach with this object as
 * the context, so they arrive on its thread. Each attachment is kept in m_cancellables, so
 * delivery lasts only as long as the object.
 */
#include "conversation/ZorbelSession.h"

#include <QDesktopServices>
#include <QNetworkCookie>
#include <QUrlQuery>

#include "conversation/NetworkService.h"
#include "conversation/PersistentCookieJar.h"
#include "conversation/ServiceAddresses.h"
#include "platform/Diagnostics.h"

ZorbelSession& ZorbelSession::shared() {
  // Made on first use and never destroyed, so the reference stays valid until the program ends.
  static ZorbelSession* instance = new ZorbelSession();
  return *instance;
}

ZorbelSession::ZorbelSession(QObject* parent) : QObject(parent) {}

void ZorbelSession::setCurrentConversation(const QString& id) {
  // The same id again emits nothing.
  if (m_currentConversation == id) return;
  m_currentConversation = id;
  emit currentConversationChanged();
}

void ZorbelSession::setCurrentUser(std::optional<ZorbelUser> user) {
  // Emits even when the user is unchanged.
  m_currentUser = std::move(user);
  emit currentUserChanged();
}

void ZorbelSession::getUserInfo() {
  m_cancellables.push_back(NetworkService::getCurrentUser().attach(
      this, [this](const ZorbelUser& user) { setCurrentUser(user); },
      [this](const FennickError& error) {
        printLine(error.localizedDescription());
        setCurrentUser(std::nullopt);
      }));
}

std::optional<QString> ZorbelSession::sessionCookie() {
  // Only the chat service's own cookies: those the user request would carry.
  const QUrl url = ServiceAddresses::join(ServiceAddresses::hubBase(), QStringLiteral("/chat/api/user"));
  // cookiesForUrl gives only the cookies whose domain and path match that address.
  for (const QNetworkCookie& cookie : NetworkService::cookieJar().cookiesForUrl(url))
    if (cookie.name() == "fennick-chat") return QString::fromUtf8(cookie.value());
  return std::nullopt;
}

void CoordinatorModel::login() {
  m_cancellables.push_back(NetworkService::login().attach(
      this,
      [](const std::shared_ptr<LoginChat>& answer) {
        // The login goes on in the browser: only a web address is opened,
        // never a local file or another program's scheme the answer names.
        const auto url = loginURL(answer->location, std::nullopt);
        // Any scheme other than https or http is ignored, and nothing opens.
        if (url && (url->scheme() == QLatin1String("https") || url->scheme() == QLatin1String("http")))
          QDesktopServices::openUrl(*url);
      },
      [](const FennickError& error) { printLine(error.localizedDescription()); }));
}

std::optional<QUrl> CoordinatorModel::loginURL(const QString& location,
                                               const std::optional<QString>& idToken) {
  QString text = location;
  // With an id token, the authorize path is replaced by the other login path, and the token is
  // added to the query below.
  if (idToken) text.replace(QStringLiteral("/oauth/authorize"), QStringLiteral("/login/apple"));
  // StrictMode makes malformed text invalid instead of fixing it up, which yields nothing.
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  QUrlQuery query(url);
  // addQueryItem appends, so any prompt item already in the location is kept alongside this one.
  query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("login"));
  if (idToken) query.addQueryItem(QStringLiteral("id_token"), *idToken);
  url.setQuery(query);
  return url;
}
