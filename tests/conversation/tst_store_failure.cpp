// A defaults store that cannot be written: the settings path taken by a
// folder, a read-only folder. The failure is said once, on standard error and
// to the windows; what was changed is written once the store can be.
#include <unistd.h>

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "StdoutCapture.h"
#include "conversation/DataService.h"
#include "platform/Defaults.h"

namespace {
QString storeFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
}  // namespace

class StoreFailureTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Taken by a folder before anything opens the store.
    QVERIFY(QDir().mkpath(storeFile()));
    QCOMPARE(Defaults::standard().fileName(), storeFile());
  }

  void historyAndSettingsWritesAreToldOnce() {
    QSignalSpy failed(&Defaults::standard(), &Defaults::writeFailed);
    StdoutCapture out(true);
    DataService::appendNivoltMessages({StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("one")}});
    DataService::appendNivoltMessages({StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("two")}});
    // Changes are written on the store's writer thread; flush waits for those and writes once more.
    Defaults::standard().setFlag(QStringLiteral("hideDock"), true);
    QTRY_COMPARE(failed.count(), 1);
    Defaults::standard().flush();
    const QStringList lines = out.lines();
    out.restore();

    const QString message = QStringLiteral(
                                "Settings could not be saved to “%1”: a folder of that name is in the way. "
                                "What you change now is lost at the next start.")
                                .arg(storeFile());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), message);
    QCOMPARE(lines.count(message), 1);
    QCOMPARE(Defaults::standard().writeError(), std::optional<QString>(message));
    // Still read back in this run.
    QCOMPARE(DataService::loadNivoltMessages().size(), 2);
  }

  void changesGoOutOnceTheStoreCanBeWritten() {
    QVERIFY(QDir(storeFile()).removeRecursively());
    Defaults::standard().sync();
    const QSettings written(storeFile(), QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("hideDock")).toBool(), true);
    QVERIFY(written.contains(QStringLiteral("stream_nivolt_message")));
  }

  // The first start: the store's folder is made by the first write, which is no failure.
  void firstWriteMakesTheFolder() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ChatNivolt/store.conf"));
    Defaults store(file);
    QSignalSpy failed(&store, &Defaults::writeFailed);
    store.setString(QStringLiteral("appearance"), QStringLiteral("dark"));
    store.flush();
    QCOMPARE(failed.count(), 0);
    QCOMPARE(QSettings(file, QSettings::IniFormat).value(QStringLiteral("appearance")).toString(),
             QStringLiteral("dark"));  // A store left empty is written too, and is no failure either.
    store.remove(QStringLiteral("appearance"));
    store.flush();
    QCOMPARE(failed.count(), 0);
    QVERIFY(!QSettings(file, QSettings::IniFormat).contains(QStringLiteral("appearance")));
  }

  void readOnlyFolder() {
    if (geteuid() == 0) QSKIP("permissions do not bind root");
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    Defaults store(dir.filePath(QStringLiteral("store.conf")));
    QSignalSpy failed(&store, &Defaults::writeFailed);
    store.setString(QStringLiteral("appearance"), QStringLiteral("dark"));
    QVERIFY(failed.wait(5000));
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(
        failed.first().first().toString(),
        QStringLiteral("Settings could not be saved to “%1”: its folder “%2” is read-only. What you change "
                       "now is lost at the next start.")
            .arg(dir.filePath(QStringLiteral("store.conf")), dir.path()));
  }
};

QTEST_GUILESS_MAIN(StoreFailureTest)
#include "tst_store_failure.moc"
