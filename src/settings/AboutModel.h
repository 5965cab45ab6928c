#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <optional>

#include "platform/Bundle.h"

class Defaults;

// What the About window shows and the counter behind its logo: every tap adds
// one to "numberOfTimesInteracted", and from the 21st on it unlocks
// "isPixelPalsUnlocked". The spray of a tap is stars when the stored count is
// exactly 20 and hearts otherwise.
class AboutModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString appName READ appName CONSTANT)
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  Q_PROPERTY(QString notice READ notice CONSTANT)
  Q_PROPERTY(
      qint64 numberOfTimesInteracted READ numberOfTimesInteracted NOTIFY numberOfTimesInteractedChanged)
  Q_PROPERTY(bool isPixelPalsUnlocked READ isPixelPalsUnlocked NOTIFY isPixelPalsUnlockedChanged)

 public:
  explicit AboutModel(QObject* parent = nullptr);
  // Over another store and information table, for tests.
  AboutModel(Defaults& defaults, Bundle bundle, QObject* parent = nullptr);

  QString appName() const;
  QString versionLine() const;
  QString notice() const;
  qint64 numberOfTimesInteracted() const;
  bool isPixelPalsUnlocked() const;

  // The counter step of a tap.
  Q_INVOKABLE void handleLogoTap();
  // The particle of a spray made now: "star" or "heart".
  Q_INVOKABLE QString sprayParticle() const;

 signals:
  void numberOfTimesInteractedChanged();
  void isPixelPalsUnlockedChanged();

 private:
  Defaults& m_defaults;
  Bundle m_bundle;
};
