/*
 * Builds the program's fixed info table from build constants and reads its string entries, so
 * absent or non-string entries all show as the warning sign.
 */
#include "platform/Bundle.h"

#include "platform/BuildInfo.h"

const Bundle& Bundle::main() {
  static const Bundle bundle(QVariantMap{
      {QStringLiteral("CFBundleName"), QStringLiteral("ChatNivolt")},
      {QStringLiteral("CFBundleDevelopmentRegion"), QStringLiteral("en")},
      {QStringLiteral("CFBundleIdentifier"), QStringLiteral(CN_BUNDLE_IDENTIFIER)},
      {QStringLiteral("CFBundleVersion"), QStringLiteral(CN_BUILD_NUMBER)},
      {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(CN_SHORT_VERSION)},
      {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral(CN_COPYRIGHT)},
  });
  return bundle;
}

Bundle::Bundle(std::optional<QVariantMap> info) : m_info(std::move(info)) {}

QString Bundle::missingValue() { return QString::fromUtf8("\u26A0\uFE0F"); }

QString Bundle::infoString(const QString& key) const {
  if (!m_info) return missingValue();
  const auto it = m_info->constFind(key);
  // A key holding a number or any other non-string type also reads as missing.
  if (it == m_info->constEnd() || it->typeId() != QMetaType::QString) return missingValue();
  return it->toString();
}

QString Bundle::expandCopyrightBreaks(QString text) {
  // replace works on the copy taken by value and returns it, so the caller's string stays
  // untouched.
  return text.replace(QStringLiteral("\\\\n"), QStringLiteral("\n"));
}

QString Bundle::humanReadableCopyright() const {
  return expandCopyrightBreaks(infoString(QStringLiteral("NSHumanReadableCopyright")));
}
