#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "conversation/ChatServiceRecords.h"
#include "conversation/Request.h"

// Signed-in state of the Zorbel chat web service.
class ZorbelSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentConversation READ currentConversation WRITE setCurrentConversation NOTIFY
                 currentConversationChanged)
  Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY currentUserChanged)
 public:
  static ZorbelSession& shared();
  explicit ZorbelSession(QObject* parent = nullptr);

  std::optional<QString> clientID;
  std::optional<QString> token;
  QList<std::shared_ptr<Conversation>> conversations;
  QList<std::shared_ptr<LLMModel>> availableLLM;

  QString currentConversation() const { return m_currentConversation; }
  void setCurrentConversation(const QString& id);
  const std::optional<ZorbelUser>& currentUser() const { return m_currentUser; }
  bool isSignedIn() const { return m_currentUser.has_value(); }

  // Refreshes `currentUser` from the service; answers arrive on the GUI thread.
  Q_INVOKABLE void getUserInfo();

  // The value of the chat service's "fennick-chat" cookie, if it has one.
  static std::optional<QString> sessionCookie();

 signals:
  void currentConversationChanged();
  void currentUserChanged();

 private:
  void setCurrentUser(std::optional<ZorbelUser> user);

  QString m_currentConversation;
  std::optional<ZorbelUser> m_currentUser;
  std::vector<Cancellable> m_cancellables;
};

// Starts the chat service's browser login.
class CoordinatorModel : public QObject {
  Q_OBJECT
 public:
  explicit CoordinatorModel(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE void login();
  // The address where the login continues, or nothing for a location that is
  // no valid address.
  static std::optional<QUrl> loginURL(const QString& location, const std::optional<QString>& idToken);

 private:
  std::vector<Cancellable> m_cancellables;
};

// Analytics that nothing starts.
class AnalyticsService : public QObject {
  Q_OBJECT
 public:
  const QUrl PlausibleAPIEventURL = QUrl(QStringLiteral("https://plausible.io/api/event"));
  const QString PlausibleDomain = QStringLiteral("chatnivolt.app");
  std::vector<Cancellable> cancellables;

  Q_INVOKABLE void applicationDidBecomeActive() {}
};

enum class PlausibleError { domainNotSet, invalidDomain, eventIsPageview };
