#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"

// What the answer card decides: which answer it shows, whether it shows at
// all, and how tall it is.
class ResponseViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isLocal READ isLocal WRITE setIsLocal NOTIFY inputsChanged)
  // Where the answers come from: the model manager's "generatedText" and the
  // conversation's "answerText" (empty without a reply row). Read here, not
  // through bindings, so a long answer never becomes a script string on
  // every token.
  Q_PROPERTY(ModelManager* modelManager READ modelManager WRITE setModelManager NOTIFY inputsChanged)
  Q_PROPERTY(ConversationViewModel* conversationModel READ conversationModel WRITE setConversationModel NOTIFY
                 inputsChanged)
  Q_PROPERTY(QString localText READ localText WRITE setLocalText NOTIFY inputsChanged)
  Q_PROPERTY(QString serverText READ serverText WRITE setServerText NOTIFY inputsChanged)
  Q_PROPERTY(bool isResponseVisible READ isResponseVisible WRITE setIsResponseVisible NOTIFY inputsChanged)
  // Gets the shown text in its "text" property, written from here for the
  // same reason.
  Q_PROPERTY(QObject* textTarget READ textTarget WRITE setTextTarget NOTIFY inputsChanged)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(bool cardVisible READ cardVisible NOTIFY cardVisibleChanged)
 public:
  static constexpr double minimumHeight = 20;
  static constexpr double maximumHeight = 320;

  using QObject::QObject;

  bool isLocal() const { return m_isLocal; }
  void setIsLocal(bool v);
  QString localText() const { return m_localText; }
  void setLocalText(const QString& v);
  QString serverText() const { return m_serverText.toString(); }
  void setServerText(const QString& v) { setServerAnswer(v); }
  void setServerAnswer(const AnswerText& v);
  ModelManager* modelManager() const { return m_modelManager; }
  void setModelManager(ModelManager* manager);
  ConversationViewModel* conversationModel() const { return m_conversation; }
  void setConversationModel(ConversationViewModel* conversation);
  bool isResponseVisible() const { return m_isResponseVisible; }
  QObject* textTarget() const { return m_textTarget; }
  void setTextTarget(QObject* target);
  void setIsResponseVisible(bool v);

  // With isLocal the local text, otherwise the server's.
  QString text() const { return m_isLocal ? m_localText : m_serverText.toString(); }
  // The same, without copying a streamed answer's text.
  AnswerText answer() const { return m_isLocal ? AnswerText(m_localText) : m_serverText; }
  // Only an answer with text, while the card may be shown.
  bool cardVisible() const { return m_isResponseVisible && !answer().isEmpty(); }

  // The card's height for an answer measured `height` points high.
  Q_INVOKABLE static double cardHeight(double height);

 signals:
  void inputsChanged();
  void textChanged();
  void cardVisibleChanged();

 private:
  void localSourceChanged();
  void serverSourceChanged();

  // Runs `change`, then tells what it changed.
  template <typename F>
  void update(F change);

  void pushText();

  QPointer<QObject> m_textTarget;
  QPointer<ModelManager> m_modelManager;
  QPointer<ConversationViewModel> m_conversation;
  bool m_isLocal = false;
  QString m_localText;
  AnswerText m_serverText;
  bool m_isResponseVisible = false;
};
