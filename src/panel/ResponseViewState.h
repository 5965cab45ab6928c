#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the answer card decides: which answer it shows, whether it shows at
// all, and how tall it is.
class ResponseViewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool isLocal READ isLocal WRITE setIsLocal NOTIFY inputsChanged)
  // The local model's text and the server reply row's answer text (empty
  // without a row).
  Q_PROPERTY(QString localText READ localText WRITE setLocalText NOTIFY inputsChanged)
  Q_PROPERTY(QString serverText READ serverText WRITE setServerText NOTIFY inputsChanged)
  Q_PROPERTY(bool isResponseVisible READ isResponseVisible WRITE setIsResponseVisible NOTIFY inputsChanged)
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
  QString serverText() const { return m_serverText; }
  void setServerText(const QString& v);
  bool isResponseVisible() const { return m_isResponseVisible; }
  void setIsResponseVisible(bool v);

  // With isLocal the local text, otherwise the server's.
  QString text() const { return m_isLocal ? m_localText : m_serverText; }
  // Only an answer with text, while the card may be shown.
  bool cardVisible() const { return m_isResponseVisible && !text().isEmpty(); }

  // The card's height for an answer measured `height` points high.
  Q_INVOKABLE static double cardHeight(double height);

 signals:
  void inputsChanged();
  void textChanged();
  void cardVisibleChanged();

 private:
  // Runs `change`, then tells what it changed.
  template <typename F>
  void update(F change);

  bool m_isLocal = false;
  QString m_localText;
  QString m_serverText;
  bool m_isResponseVisible = false;
};
