// The About window's texts and its tap counter.
#include <QTemporaryDir>
#include <QtTest>
#include <limits>

#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "settings/AboutModel.h"

// Each case gets a fresh settings store, so a count stored by one row never reaches the next.
class AboutModelTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void taps_data();
  void taps();
  void texts_data();
  void texts();

 private:
  QTemporaryDir m_dir;
  std::unique_ptr<Defaults> m_defaults;
};

void AboutModelTest::init() {
  // The static counter names a new file for each case, 1.conf, 2.conf and so on, inside the one
  // temporary directory that lives as long as the test object.
  static int run = 0;
  m_defaults = std::make_unique<Defaults>(m_dir.filePath(QStringLiteral("%1.conf").arg(++run)));
}

void AboutModelTest::taps_data() {
  QTest::addColumn<qint64>("before");  // -1: the key is absent
  QTest::addColumn<qint64>("after");
  QTest::addColumn<QString>("spray");
  QTest::addColumn<bool>("unlocked");
  const qint64 max = std::numeric_limits<qint64>::max();
  QTest::newRow("first tap ever") << qint64(-1) << qint64(1) << "heart" << false;
  QTest::newRow("19th") << qint64(18) << qint64(19) << "heart" << false;
  // Traced: 19 is stored, the tap stores 20, and the 20th tap sprays stars but does not unlock
  // yet. Unlocking comes at 21.
  QTest::newRow("20th sprays stars") << qint64(19) << qint64(20) << "star" << false;
  QTest::newRow("21st unlocks") << qint64(20) << qint64(21) << "heart" << true;
  QTest::newRow("later taps keep it unlocked") << qint64(40) << qint64(41) << "heart" << true;
  // A tap at the largest qint64 leaves the count there instead of wrapping it to a negative
  // number.
  QTest::newRow("the count cannot grow past the largest integer") << max << max << "heart" << true;
}

void AboutModelTest::taps() {
  QFETCH(qint64, before);
  QFETCH(qint64, after);
  QFETCH(QString, spray);
  QFETCH(bool, unlocked);
  if (before >= 0) m_defaults->setInteger(QStringLiteral("numberOfTimesInteracted"), before);
  AboutModel about(*m_defaults, Bundle::main());
  QSignalSpy counted(&about, &AboutModel::numberOfTimesInteractedChanged);
  about.handleLogoTap();
  QCOMPARE(m_defaults->integer(QStringLiteral("numberOfTimesInteracted")), after);
  QCOMPARE(about.numberOfTimesInteracted(), after);
  // Exactly one change signal per tap, even when the count is held at its largest value.
  QCOMPARE(counted.count(), 1);
  // The spray is made after the tap stored its count.
  QCOMPARE(about.sprayParticle(), spray);
  // The flag key may be absent, and value_or(false) reads that as locked.
  QCOMPARE(m_defaults->flag(QStringLiteral("isPixelPalsUnlocked")).value_or(false), unlocked);
  QCOMPARE(about.isPixelPalsUnlocked(), unlocked);
}

void AboutModelTest::texts_data() {
  QTest::addColumn<std::optional<QVariantMap>>("info");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("notice");
  const QString missing = Bundle::missingValue();
  QTest::newRow("full table") << std::optional<QVariantMap>(QVariantMap{
                                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")},
                                     {QStringLiteral("CFBundleVersion"), QStringLiteral("87")},
                                     {QStringLiteral("NSHumanReadableCopyright"),
                                      QStringLiteral("Line one\\\\nLine two\\\\nthree")}})
                              << "Version: 1.4.2 (87) "
                              << "Line one\nLine two\nthree";
  // A single backslash before n stays as written.
  QTest::newRow("a single backslash is no break")
      << std::optional<QVariantMap>(
             QVariantMap{{QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("a\\nb")}})
      << QStringLiteral("Version: %1 (%1) ").arg(missing) << "a\\nb";
  // Without a table, every value reads as Bundle::missingValue(), both in the version line and as
  // the whole notice.
  QTest::newRow("no table") << std::optional<QVariantMap>()
                            << QStringLiteral("Version: %1 (%1) ").arg(missing) << missing;
}

void AboutModelTest::texts() {
  QFETCH(std::optional<QVariantMap>, info);
  QFETCH(QString, version);
  QFETCH(QString, notice);
  AboutModel about(*m_defaults, Bundle(info));
  QCOMPARE(about.appName(), QStringLiteral("ChatNivolt"));
  QCOMPARE(about.versionLine(), version);
  QCOMPARE(about.notice(), notice);
}

QTEST_GUILESS_MAIN(AboutModelTest)
#include "tst_about_model.moc"
