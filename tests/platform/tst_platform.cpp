/*
 * Exercises the platform layer in one test binary: the file-backed Defaults store (round trips,
 * absent and mistyped values, sharing between two stores, many threads, its own write-back, and
 * files left by killed writers), HeapTrim's trims, Bundle's info lookups, FileTypes::isGguf,
 * NamedColors against the shipped colour table, and ::maskKey. Trims are observed through the
 * malloc_trim defined below, whose three atomic counters the trim test reads once its HeapTrim
 * objects have settled. Two tests push failures into child processes: an external defaults writer
 * killed in the middle of its work, and this same binary run again with an environment flag so
 * that a missing colour can stop it.
 */
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/FileTypes.h"
#include "platform/HeapTrim.h"
#include "platform/NamedColors.h"

namespace {
// How many malloc_trim calls are inside their sleep right now; it is back at 0 once every trim has
// returned.
std::atomic_int g_trimming{0};
// The highest value g_trimming has reached; 1 means no two trims ever overlapped.
std::atomic_int g_mostTrimmingAtOnce{0};
// Every trim begun, so the trim test can wait until at least one has started.
std::atomic_int g_trims{0};

// Runs the defaults writer with `arguments` and kills it (as kill -9 does)
// `afterMs` after it has begun.
bool killWriterAfter(const QStringList& arguments, int afterMs) {
  QProcess writer;
  writer.start(QStringLiteral(CN_DEFAULTS_WRITER), arguments);
  // The writer's first output is taken as the sign that it has begun; with no output within 30 s
  // this returns false without killing it.
  if (!writer.waitForReadyRead(30000)) return false;
  // The delay counts from that first output, not from start(), so an afterMs of 0 kills as soon as
  // the writer has spoken.
  QThread::msleep(afterMs);
  // On Unix kill() sends SIGKILL, so the writer gets no chance to remove its lock or its partial
  // copy.
  writer.kill();
  return writer.waitForFinished(30000);
}
}  // namespace

// Stands in for the C library's trim: counts the trims, and those running at once.
extern "C" int malloc_trim(size_t) noexcept {
  // Counted in before the sleep, so a second trim that starts during the sleep sees now == 2.
  const int now = ++g_trimming;
  // Raises the stored maximum to now: a failed compare_exchange_weak reloads most, and the loop
  // ends once the stored maximum is at least now. Two overlapping trims, for example, push it from
  // 1 to 2.
  for (int most = g_mostTrimmingAtOnce;
       now > most && !g_mostTrimmingAtOnce.compare_exchange_weak(most, now);) {
  }
  ++g_trims;
  // The 200 ms sleep widens the window in which a second, unserialized trim would overlap this
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  --g_trimming;
  return 0;
}

// Slots are declared here and defined out of class; QtTest runs them in the order declared, each
// *_data slot feeding rows to its partner.
class PlatformTest : public QObject {
  Q_OBJECT
 private slots:
  void defaultsRoundTrip();
  void defaultsAbsentAndMistyped();
  void defaultsSyncSharesWithAnotherStore();
  void defaultsFromManyThreads();
  void defaultsWriteBackInOrder();
  void defaultsSyncWritesTheNewestHistory_data();
  void defaultsSyncWritesTheNewestHistory();
  void defaultsLeaveNothingBesideTheFile();
  void heapTrimsRunOneAtATime();
  void bundleInfoString_data();
  void bundleInfoString();
  void copyrightLineBreaks_data();
  void copyrightLineBreaks();
  void mainBundle();
  void ggufType_data();
  void ggufType();
  void namedColors_data();
  void namedColors();
  void missingColourStops();
  void maskKey_data();
  void maskKey();
};

void PlatformTest::defaultsRoundTrip() {
  QTemporaryDir dir;
  Defaults d(dir.filePath(QStringLiteral("d.conf")));
  QSignalSpy changed(&d, &Defaults::changed);
  d.setString(QStringLiteral("chatClearInterval"), QStringLiteral("15min"));
  d.setFlag(QStringLiteral("hideDock"), true);
  d.setInteger(QStringLiteral("numberOfTimesInteracted"), 21);
  // The JSON holds quotes, an escaped quote and a \n escape, so the data value must survive the
  // file's encoding byte for byte.
  const QByteArray json = R"([{"role":"user","content":"a \"quoted\" line\n"}])";
  d.setData(QStringLiteral("stream_nivolt_message"), json);
  // After sync(), a second store opened on the same path sees the values set through d.
  d.sync();

  Defaults again(dir.filePath(QStringLiteral("d.conf")));
  QCOMPARE(again.string(QStringLiteral("chatClearInterval")),
           std::optional<QString>(QStringLiteral("15min")));
  QCOMPARE(again.flag(QStringLiteral("hideDock")), std::optional<bool>(true));
  QCOMPARE(again.integer(QStringLiteral("numberOfTimesInteracted")), std::optional<qint64>(21));
  QCOMPARE(again.data(QStringLiteral("stream_nivolt_message")), std::optional<QByteArray>(json));
  // One changed signal for each of the four setters; the first carries the key's name as its first
  // argument.
  QCOMPARE(changed.count(), 4);
  QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("chatClearInterval"));

  d.remove(QStringLiteral("hideDock"));
  QVERIFY(!d.contains(QStringLiteral("hideDock")));
  // After remove(), contains() and the typed getter both report the key as absent.
  QVERIFY(!d.flag(QStringLiteral("hideDock")).has_value());
}

void PlatformTest::defaultsAbsentAndMistyped() {
  QTemporaryDir dir;
  Defaults d(dir.filePath(QStringLiteral("d.conf")));
  QVERIFY(!d.string(QStringLiteral("localModel")).has_value());
  // The two-argument getters return the given fallback when the key is absent.
  QCOMPARE(d.string(QStringLiteral("localModel"), QStringLiteral("None")), QStringLiteral("None"));
  QCOMPARE(d.flag(QStringLiteral("isLocalGeneration"), false), false);
  QVERIFY(!d.data(QStringLiteral("models")).has_value());
  // A string that parses as neither an integer nor a flag makes the typed getters return nullopt
  // rather than a coerced value.
  d.setString(QStringLiteral("count"), QStringLiteral("many"));
  QVERIFY(!d.integer(QStringLiteral("count")).has_value());
  QVERIFY(!d.flag(QStringLiteral("count")).has_value());
}

// The store writes its changes back by itself, off the caller's thread; the
// file ends with the last value of each key however the writes interleave.
void PlatformTest::defaultsWriteBackInOrder() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("d.conf"));
  // Reads the file afresh on each call; a file that is absent or cannot be opened reads as empty.
  const auto onDisk = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  Defaults d(path);
  d.setString(QStringLiteral("chatClearInterval"), QStringLiteral("15min"));
  // No sync here: QTRY polls until the store's own write-back reaches the file.
  QTRY_VERIFY(onDisk().contains("chatClearInterval=15min"));
  // 200 rounds of writes, with a background sync every 7th round and events processed every 50th,
  // so write-backs start while later values are still being set.
  for (int i = 0; i < 200; ++i) {
    d.setInteger(QStringLiteral("n"), i);
    d.setData(QStringLiteral("blob"), QByteArray(1000 + i, 'a' + char(i % 26)));
    if (i % 7 == 0) d.syncInBackground();
    if (i % 50 == 0) QCoreApplication::processEvents();
  }
  // The checks right after flush() expect the final values on disk: the last round set n to 199
  // and a 1199-byte blob of 'a' + 199 % 26, that is 'a' + 17, or 'r'.
  d.flush();
  const QByteArray file = onDisk();
  QVERIFY(file.contains("n=199"));
  // Data values are written into the file wrapped as @ByteArray(...).
  QVERIFY(file.contains("blob=@ByteArray(" + QByteArray(1199, 'a' + char(199 % 26)) + ")"));
}

// The history that sync writes is the newest, whatever the store held of it
// before: a copy once read out, or a value set whole before it came in pieces.
void PlatformTest::defaultsSyncWritesTheNewestHistory_data() {
  QTest::addColumn<bool>("wholeFirst");
  QTest::newRow("read, then replaced") << false;
  QTest::newRow("set whole, then replaced in pieces") << true;
}

void PlatformTest::defaultsSyncWritesTheNewestHistory() {
  QFETCH(bool, wholeFirst);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("d.conf"));
  const QString key = QStringLiteral("stream_nivolt_message");
  Defaults d(path);
  // Either way the old value then reads back joined as old-history, before it is replaced.
  if (wholeFirst)
    d.setData(key, QByteArray("old-history"));
  else
    d.setData(key, QByteArrayList{"old-", "history"});
  QCOMPARE(d.data(key), std::optional<QByteArray>("old-history"));
  // The replacement always comes in pieces and must win over the whole value and over any copy
  // left by the earlier read.
  d.setData(key, QByteArrayList{"new-", "history"});
  d.sync();
  QCOMPARE(d.data(key), std::optional<QByteArray>("new-history"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  // The file must hold the new history and no trace of the old, so sync did not write a stale
  // copy.
  QVERIFY2(written.contains("new-history") && !written.contains("old-history"), written.constData());
}

// Writers killed in the middle of their writes leave a lock and a copy of the
// file beside it; the next write takes them over, and clears what earlier
// versions left under names of their own, so nothing piles up.
void PlatformTest::defaultsLeaveNothingBesideTheFile() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ChatNivolt.conf"));
  // A leftover copy under a name of its own, with content of its own, which the final sync must
  // also remove.
  const QString earlier = path + QStringLiteral(".55d0c3a1f2e0.new");
  QFile copy(earlier);
  QVERIFY(copy.open(QIODevice::WriteOnly));
  copy.write("[General]\nleft=1\n");
  copy.close();
  // Runs the writer's hold step on a lock beside that copy and kills it at once, so a stale lock
  // is left as well.
  QVERIFY(killWriterAfter({QStringLiteral("hold"), earlier + QStringLiteral(".lock")}, 0));
  // The fixed seed 7 gives the same kill delays on every run.
  QRandomGenerator random(7);
  const auto besideTheFile = [&] {
    // Counts every file, hidden ones included, less one; anything above zero means something sits
    // beside the config file.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() - 1;
  };
  int leftBehind = 0;
  for (int n = 0; n < 20; ++n) {
    // Each writer is killed 0 to 29 ms after it has begun, since the upper bound of bounded() is
    // exclusive.
    QVERIFY(killWriterAfter({QStringLiteral("write"), path}, random.bounded(0, 30)));
    leftBehind += besideTheFile() > 0 ? 1 : 0;
  }
  // Some were killed in the middle of a write.
  QVERIFY(leftBehind > 0);

  Defaults d(path);
  d.setString(QStringLiteral("appearance"), QStringLiteral("dark"));
  // This sync must take over the stale lock and copies and remove them, leaving the config file
  // alone in the directory.
  d.sync();
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
           QStringList{QStringLiteral("ChatNivolt.conf")});
  QCOMPARE(d.string(QStringLiteral("appearance")), std::optional<QString>(QStringLiteral("dark")));
}

// The application, the panel and the answer view each ask for a trim as their
// work ends: the trims run one at a time.
void PlatformTest::heapTrimsRunOneAtATime() {
  // Three separate HeapTrim objects, each given 10 ms; all of their trims land in the malloc_trim
  // defined above.
  HeapTrim app(std::chrono::milliseconds(10)), panel(std::chrono::milliseconds(10)),
      view(std::chrono::milliseconds(10));
  // Each settle() asks for a trim as its owner's work ends.
  app.settle();
  panel.settle();
  view.settle();
  QTRY_VERIFY(g_trims.load() > 0);
  // The trim asked for after the first has begun by now; both end.
  QTest::qWait(500);
  // Waits until no trim is inside its 200 ms sleep before the overlap is read.
  QTRY_COMPARE_WITH_TIMEOUT(g_trimming.load(), 0, 5000);
  // A maximum of 1 means no two trims were ever inside malloc_trim at once.
  QCOMPARE(g_mostTrimmingAtOnce.load(), 1);
}

void PlatformTest::defaultsSyncSharesWithAnotherStore() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("d.conf"));
  Defaults writer(file);
  Defaults reader(file);
  // The reader has already looked and found nothing, so the value it sees next must come in
  // through its own sync().
  QVERIFY(!reader.contains(QStringLiteral("appearance")));
  writer.setString(QStringLiteral("appearance"), QStringLiteral("dark"));
  writer.sync();
  reader.sync();
  QCOMPARE(reader.string(QStringLiteral("appearance")), std::optional<QString>(QStringLiteral("dark")));
}

void PlatformTest::defaultsFromManyThreads() {
  QTemporaryDir dir;
  Defaults d(dir.filePath(QStringLiteral("d.conf")));
  QList<int> keys;
  for (int i = 0; i < 64; ++i) keys << i;
  // Sixty-four keys are written and read at once across the thread pool, each key by a single
  // worker, so each must end at its last value, 49.
  QtConcurrent::blockingMap(keys, [&d](int i) {
    const QString key = QStringLiteral("k%1").arg(i);
    for (int n = 0; n < 50; ++n) {
      d.setInteger(key, n);
      (void)d.integer(key);
    }
  });
  for (int i = 0; i < 64; ++i) QCOMPARE(d.integer(QStringLiteral("k%1").arg(i)), std::optional<qint64>(49));
}

void PlatformTest::bundleInfoString_data() {
  QTest::addColumn<bool>("hasTable");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("expected");
  // The expected result of every failed lookup; Bundle::missingValue() must match it.
  const QString missing = QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F");
  QTest::newRow("text value") << true << "CFBundleName"
                              << "ChatNivolt";
  QTest::newRow("absent key") << true << "CFBundleDisplayName" << missing;
  // A number stored under the key counts as missing, not as its text.
  QTest::newRow("number value") << true << "CFBundleNumber" << missing;
  QTest::newRow("no table") << false << "CFBundleName" << missing;
}

void PlatformTest::bundleInfoString() {
  QFETCH(bool, hasTable);
  QFETCH(QString, key);
  QFETCH(QString, expected);
  // A nullopt table stands for a bundle with no info table at all.
  std::optional<QVariantMap> table;
  if (hasTable)
    table = QVariantMap{{QStringLiteral("CFBundleName"), QStringLiteral("ChatNivolt")},
                        {QStringLiteral("CFBundleNumber"), 42}};
  QCOMPARE(Bundle(table).infoString(key), expected);
  // missingValue() is two UTF-16 code units long.
  QCOMPARE(Bundle::missingValue().size(), 2);
}

void PlatformTest::copyrightLineBreaks_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("shown");
  // In the source, "A\\\\nB" is A, two backslashes, n, B: only that doubled form becomes a line
  // break, while a single backslash and n is shown as stored.
  QTest::newRow("two backslashes and n") << "A\\\\nB"
                                         << "A\nB";
  QTest::newRow("one backslash and n") << "A\\nB"
                                       << "A\\nB";
  QTest::newRow("several") << "1\\\\n2\\\\n3"
                           << "1\n2\n3";
  QTest::newRow("none") << "plain"
                        << "plain";
}

void PlatformTest::copyrightLineBreaks() {
  QFETCH(QString, stored);
  QFETCH(QString, shown);
  const Bundle b(QVariantMap{{QStringLiteral("NSHumanReadableCopyright"), stored}});
  QCOMPARE(b.humanReadableCopyright(), shown);
}

void PlatformTest::mainBundle() {
  const Bundle& b = Bundle::main();
  QCOMPARE(b.bundleName(), QStringLiteral("ChatNivolt"));
  QCOMPARE(b.displayName(), Bundle::missingValue());
  QVERIFY(!b.shortVersion().isEmpty() && b.shortVersion() != Bundle::missingValue());
  QVERIFY(b.humanReadableCopyright().contains(QLatin1Char('\n')));
}

void PlatformTest::ggufType_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("gguf");
  QTest::newRow("gguf") << "model.gguf" << true;
  QTest::newRow("upper case") << "MODEL.GGUF" << true;
  QTest::newRow("bin") << "model.bin" << false;
  // Only the last extension counts, so .gguf.part is not GGUF; the match ignores case.
  QTest::newRow("gguf in the stem") << "model.gguf.part" << false;
  // A bare name equal to gguf has no extension and is rejected.
  QTest::newRow("no extension") << "gguf" << false;
}

void PlatformTest::ggufType() {
  QFETCH(QString, name);
  QFETCH(bool, gguf);
  QCOMPARE(FileTypes::isGguf(name), gguf);
}

// Each accessor gives the colour of its own entry in the shipped colour table,
// and a missing entry stops the program.
void PlatformTest::namedColors_data() {
  QTest::addColumn<QColor>("expected");
  QTest::addColumn<QColor>("colour");
  // CN_COLOR_TABLE is a string-literal macro naming the JSON colour table.
  QFile table(QStringLiteral(CN_COLOR_TABLE));
  QVERIFY(table.open(QIODevice::ReadOnly));
  const QJsonObject values = QJsonDocument::fromJson(table.readAll()).object();
  // Pairs each JSON key with the accessor that must return its colour; each accessor checked needs
  // a row here.
  const std::pair<const char*, const QColor& (*)()> accessors[] = {
      {"fennick_white", &NamedColors::fennickWhite},
      {"gray300", &NamedColors::gray300},
      {"gray400", &NamedColors::gray400},
      {"gray500", &NamedColors::gray500},
      {"gray700", &NamedColors::gray700},
      {"gray900", &NamedColors::gray900}};
  for (const auto& [name, accessor] : accessors) {
    // QColor parses the JSON string; an absent key gives an empty string and so an invalid colour,
    // which fails the data row.
    const QColor expected(values.value(QString::fromLatin1(name)).toString());
    QVERIFY2(expected.isValid(), name);
    // The accessor is called while the row is built, so the test slot only compares.
    QTest::newRow(name) << expected << accessor();
  }
}

void PlatformTest::namedColors() {
  QFETCH(QColor, expected);
  QFETCH(QColor, colour);
  QCOMPARE(colour, expected);
}

void PlatformTest::missingColourStops() {
  // In the child: asking for an unknown colour must end the process, so exit(0) runs only if the
  // call returns.
  if (qEnvironmentVariableIsSet("CN_ASK_MISSING_COLOUR")) {
    NamedColors::named(QStringLiteral("no-such-colour"));
    std::exit(0);  // not reached when the program stops as it must
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CN_ASK_MISSING_COLOUR"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // Runs this binary again with only this slot and the flag set, so the expected stop happens in a
  // child, not in the test runner.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("missingColourStops")});
  QVERIFY(child.waitForFinished(30000));
  // A crash and a non-zero exit both count as stopping.
  QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
  // The channels are merged, so the message may come on stdout or stderr.
  QVERIFY(child.readAll().contains("no colour named no-such-colour"));
}

QTEST_GUILESS_MAIN(PlatformTest)
// A server's error body may echo the request's key; what is printed of it
// keeps the rest of the text readable.
void PlatformTest::maskKey_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("printed");
  // With no key given, bearer tokens are still masked: the whole token sk-abc.123_x, dot and
  // underscore included, becomes ***.
  QTest::newRow("bearer value") << "Authorization: Bearer sk-abc.123_x failed"
                                << ""
                                << "Authorization: Bearer *** failed";
  QTest::newRow("bearer in JSON, any case") << R"({"auth":"bearer sk-1","n":1})"
                                            << ""
                                            << R"({"auth":"bearer ***","n":1})";
  // The token ends before closing punctuation, so the bracket and the brace survive.
  QTest::newRow("bearer before punctuation") << "[Bearer k1], {Bearer k2}; Bearer k3"
                                             << ""
                                             << "[Bearer ***], {Bearer ***}; Bearer ***";
  // A given key is masked everywhere it appears, not only after Bearer.
  QTest::newRow("key elsewhere") << "invalid key secret-key-42 given twice: secret-key-42"
                                 << "secret-key-42"
                                 << "invalid key *** given twice: ***";
  // The three-character key is left alone, even inside abcdef.
  QTest::newRow("short key stays") << "bad key abc in abcdef"
                                   << "abc"
                                   << "bad key abc in abcdef";
  QTest::newRow("nothing to mask") << "Too Many Requests"
                                   << "secret-key-42"
                                   << "Too Many Requests";
}

void PlatformTest::maskKey() {
  QFETCH(QString, text);
  QFETCH(QString, key);
  QFETCH(QString, printed);
  // ::maskKey names the global free function, not this test slot of the same name.
  QCOMPARE(::maskKey(text, key), printed);
}

#include "tst_platform.moc"
