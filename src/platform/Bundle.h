#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// The program's information table (name, versions, identifier, copyright),
// read the way every window and the User-Agent expect.
class Bundle {
 public:
  static const Bundle& main();

  // A bundle over any table; no table at all reads like a missing key.
  explicit Bundle(std::optional<QVariantMap> info);

  // Text shown wherever a value is missing: a warning sign in emoji form.
  static QString missingValue();

  QString infoString(const QString& key) const;

  QString bundleName() const { return infoString(QStringLiteral("CFBundleName")); }
  QString displayName() const { return infoString(QStringLiteral("CFBundleDisplayName")); }
  QString developmentRegion() const { return infoString(QStringLiteral("CFBundleDevelopmentRegion")); }
  QString bundleIdentifier() const { return infoString(QStringLiteral("CFBundleIdentifier")); }
  QString buildVersion() const { return infoString(QStringLiteral("CFBundleVersion")); }
  QString shortVersion() const { return infoString(QStringLiteral("CFBundleShortVersionString")); }
  QString humanReadableCopyright() const;

  // The copyright's line-break rule: backslash, backslash, n becomes a line feed.
  static QString expandCopyrightBreaks(QString text);

 private:
  std::optional<QVariantMap> m_info;
};
