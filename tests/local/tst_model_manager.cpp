// The local model manager: scanning Documents, importing, loading in the
// background, answering prompts and recording failures; the file texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "LocalFixtures.h"
#include "local/ModelManager.h"
#include "platform/FileInfoText.h"

using namespace LocalFixtures;

namespace {

QString documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// Makes the parent folders first so nested paths such as b.mlpackage/Data/weights.bin can be
// written. A failing QVERIFY here returns only from this helper, so the calling test goes on and
// fails on its own later checks.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Copies a fixture model into Documents under `name`.
QString placeModel(const QString& source, const QString& name) {
  // QFile::copy does not overwrite an existing file, so any earlier copy is removed first;
  // otherwise the target would keep its old bytes.
  const QString target = QDir(documents()).filePath(name);
  QFile::remove(target);
  QFile::copy(source, target);
  return target;
}

LocalModel entryFor(const QString& path) {
  LocalModel m;
  m.name = QFileInfo(path).completeBaseName();
  m.localURL = QUrl::fromLocalFile(path);
  m.icon = QStringLiteral("laptopcomputer");
  return m;
}

// Waits until the manager neither loads nor generates.
bool waitUntilSettled(ModelManager& manager, int timeoutMs = 60000) {
  // Counts only Loading and Generating as busy, so Ready, NoModel and Error all end the wait.
  const auto busy = [&] {
    const auto kind = manager.status().kind();
    return kind == LocalModelState::Generating || kind == LocalModelState::Loading;
  };
  QElapsedTimer timer;
  // QTest::qWait processes events while it sleeps, so queued signals from worker threads reach the
  // manager during the wait. On timeout the result is false.
  timer.start();
  while (busy() && timer.elapsed() < timeoutMs) QTest::qWait(5);
  return !busy();
}

// Waits until the manager has settled, then tells whether it is in `kind`.
bool waitForStatus(ModelManager& manager, LocalModelState::Kind kind, int timeoutMs = 60000) {
  // Short-circuits: after a timeout the kind is not checked, so a stuck manager reports false
  // rather than a misleading mismatch.
  return waitUntilSettled(manager, timeoutMs) && manager.status().kind() == kind;
}

// Loads `path` and waits until the manager is ready.
bool loadAndWait(ModelManager& manager, const QString& path) {
  manager.loadModel(entryFor(path));
  return waitForStatus(manager, LocalModelState::Ready);
}

// The first history entry every fresh runner shows through describe(), written as "role:text".
const QString systemEntry = QStringLiteral("system:You are a helpful assistant.");

}  // namespace

class ModelManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void scanListsModelFilesOnly();
  void scanWithoutDocuments_data();
  void scanWithoutDocuments();
  void fileSizeText_data();
  void fileSizeText();
  void relativeDate_data();
  void relativeDate();
  void importMakesDocuments();
  void importCopiesOnAWorker();
  void quitCancelsAnImport();
  void importKeepsAnExistingFile();
  void coreMLEntryIsNotLoaded();
  void failingLoad_data();
  void failingLoad();
  void promptWithoutModel();
  void configuredModelMissing_data();
  void configuredModelMissing();
  void answersOnTheGuiThread();
  void blankPromptIsSentTrimmed();
  void laterPromptsSeeEarlierAnswers();
  void failedExchangeIsDroppedBeforeTheNextPrompt();
  void newerPromptReplacesTheRunningOne();
  void newLoadReplacesTheRunner();
  void loadEndingDuringAnAnswerLetsItFinish();
  void lastLoadAskedForWins();
  void publisherPath();
  void destroyedWhileAnswering();
  void modelFileChangedBetweenPrompts_data();
  void modelFileChangedBetweenPrompts();
  void modelFileCutShortWhileAnswering();
};

// Runs before each test, so each one starts with an empty Documents folder whatever the previous
// test left there.
void ModelManagerTest::init() {
  QDir(documents()).removeRecursively();
  QDir().mkpath(documents());
}

void ModelManagerTest::scanListsModelFilesOnly() {
  // The upper-case extension is still listed, while c.txt is not. 524288 bytes is half of 1048576,
  // hence "0.50 MB".
  writeFile(documents() + QStringLiteral("/a.GGUF"), QByteArray(524288, 'x'));
  // The .mlpackage directory is one model. Its two files hold 2,500,000 + 500,000 = 3,000,000
  // bytes, and the expected text "3.0 MB" has one decimal, unlike the two decimals for single
  // files.
  writeFile(documents() + QStringLiteral("/b.mlpackage/Data/weights.bin"), QByteArray(2500000, 'x'));
  writeFile(documents() + QStringLiteral("/b.mlpackage/Manifest.json"), QByteArray(500000, 'x'));
  writeFile(documents() + QStringLiteral("/c.txt"), "text");
  writeFile(documents() + QStringLiteral("/my.big model.gguf"), QByteArray());
  QFile big(documents() + QStringLiteral("/my.big model.gguf"));
  // 1.5 × 1073741824 = 1610612736 bytes, listed as "1.50 GB".
  QVERIFY(big.resize(qint64(1.5 * 1073741824.0)));  // sparse: costs no disk

  ModelManager manager;  // scans at creation
  const QList<LocalModel> models = manager.availableModels();
  // Three models in name order (a, b, my.big model); the text file is left out.
  QCOMPARE(models.size(), 3);
  QCOMPARE(models[0].name, QStringLiteral("a"));
  QCOMPARE(models[0].sizeInfo, std::optional<QString>(QStringLiteral("0.50 MB")));
  QCOMPARE(models[1].name, QStringLiteral("b"));
  QCOMPARE(models[1].sizeInfo, std::optional<QString>(QStringLiteral("3.0 MB")));
  QCOMPARE(models[2].name, QStringLiteral("my.big model"));
  QCOMPARE(models[2].sizeInfo, std::optional<QString>(QStringLiteral("1.50 GB")));
  for (const LocalModel& m : models) {
    QCOMPARE(m.icon, QStringLiteral("laptopcomputer"));
    // fennickURL is unset on every scanned entry; only localURL points at the file.
    QVERIFY(!m.fennickURL);
    QVERIFY(m.localURL && m.localURL->isLocalFile());
    QVERIFY(QFileInfo::exists(m.localURL->toLocalFile()));
    // lastUsed is optional, but when present it must be relative text such as "3 hours ago".
    if (m.lastUsed) QVERIFY2(m.lastUsed->endsWith(QStringLiteral("ago")), qPrintable(*m.lastUsed));
  }

  QSignalSpy changed(&manager, &ModelManager::availableModelsChanged);
  const QString firstId = models[0].id;
  manager.fetchLocalModels();
  // A rescan first clears the list and then adds entries one by one, so a QML view sees four
  // changes for three models.
  QCOMPARE(changed.count(), 4);  // emptied, then one per entry
  QCOMPARE(manager.availableModels().size(), 3);
  // Ids are regenerated on every scan, so an id kept from an earlier scan no longer matches any
  // entry.
  QVERIFY(manager.availableModels()[0].id != firstId);  // a fresh identity per scan
  // The same list is reachable through the meta-object property, which is how QML reads it.
  QCOMPARE(manager.property("availableModels").toList().size(), 3);
}

void ModelManagerTest::scanWithoutDocuments_data() {
  QTest::addColumn<bool>("unreadable");  // else missing
  QTest::addColumn<QString>("line");
  // A new machine may have no Documents folder: an empty list, nothing printed.
  QTest::newRow("missing") << false << QString();
  // The %1 is filled with the folder's name in scanWithoutDocuments, so the row holds no
  // machine-specific path.
  QTest::newRow("unreadable") << true
                              << QStringLiteral(
                                     "Error fetching local models: The file “%1” couldn’t be opened "
                                     "because you don’t have permission to view it.");
}

void ModelManagerTest::scanWithoutDocuments() {
  QFETCH(bool, unreadable);
  QFETCH(QString, line);
  writeFile(documents() + QStringLiteral("/a.gguf"), "x");
  if (unreadable) {
    // Root ignores permission bits, so the unreadable case could not fail to list there.
    if (geteuid() == 0) QSKIP("permissions do not bind root");
    // Only write permission is left: without read and execute bits the folder cannot be listed.
    QVERIFY(QFile::setPermissions(documents(), QFileDevice::WriteOwner));
  } else {
    QVERIFY(QDir(documents()).removeRecursively());
  }
  QStringList printed;
  std::unique_ptr<ModelManager> manager;
  {
    StdoutCapture out;
    // The manager scans in its constructor, so it is created inside the capture scope to catch
    // what the scan prints.
    manager = std::make_unique<ModelManager>();
    printed = out.lines();
  }
  // Permissions are restored before any check can return early, so the next test's init can delete
  // the folder.
  QFile::setPermissions(documents(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QVERIFY(manager->availableModels().isEmpty());
  // A null expected line means the scan must print nothing at all.
  QCOMPARE(printed, line.isNull() ? QStringList() : QStringList{line.arg(QDir(documents()).dirName())});
}

void ModelManagerTest::fileSizeText_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("1.5 GiB") << qint64(1610612736) << QStringLiteral("1.50 GB");
  QTest::newRow("half MiB") << qint64(524288) << QStringLiteral("0.50 MB");
  // 1073741823 bytes is 1023.999999 MiB, which rounds to "1024.00 MB": the switch to GB happens
  // only at a full GiB, not when the rounded text would reach 1024.
  QTest::newRow("one byte short of a GiB") << qint64(1073741823) << QStringLiteral("1024.00 MB");
  QTest::newRow("a GiB") << qint64(1073741824) << QStringLiteral("1.00 GB");
  // Zero bytes still uses the MB form with two decimals.
  QTest::newRow("empty") << qint64(0) << QStringLiteral("0.00 MB");
}

void ModelManagerTest::fileSizeText() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(FileInfoText::fileSize(bytes), text);
}

void ModelManagerTest::relativeDate_data() {
  QTest::addColumn<qint64>("secondsAgo");
  QTest::addColumn<QString>("text");
  QTest::newRow("now") << qint64(0) << QStringLiteral("0 seconds ago");
  QTest::newRow("one second") << qint64(1) << QStringLiteral("1 second ago");
  // Whole units only: 150 seconds is 2.5 minutes and reads "2 minutes", just as 15 days reads "2
  // weeks" and 800 days "2 years".
  QTest::newRow("minutes") << qint64(150) << QStringLiteral("2 minutes ago");
  QTest::newRow("hours") << qint64(3 * 3600 + 5) << QStringLiteral("3 hours ago");
  QTest::newRow("a day") << qint64(86400) << QStringLiteral("1 day ago");
  QTest::newRow("weeks") << qint64(15 * 86400) << QStringLiteral("2 weeks ago");
  QTest::newRow("years") << qint64(800 * 86400) << QStringLiteral("2 years ago");
  // A negative offset is a date in the future and reads "in 2 hours" instead of "ago".
  QTest::newRow("future") << qint64(-7200) << QStringLiteral("in 2 hours");
}

void ModelManagerTest::relativeDate() {
  QFETCH(qint64, secondsAgo);
  QFETCH(QString, text);
  const QDateTime now = QDateTime::currentDateTime();
  // The same `now` is both the date's base and the reference, so the text cannot drift as the
  // clock moves between the two calls.
  QCOMPARE(FileInfoText::relativeDate(now.addSecs(-secondsAgo), now), text);
}

// Importing into a machine without a Documents folder makes it.
void ModelManagerTest::importMakesDocuments() {
  QVERIFY(QDir(documents()).removeRecursively());
  QTemporaryDir picked;
  writeFile(picked.filePath(QStringLiteral("first.gguf")), "model");
  // The free function is used here, with no manager involved, and must create the missing
  // Documents folder itself.
  copyModelToDocuments(QUrl::fromLocalFile(picked.filePath(QStringLiteral("first.gguf"))));
  QFile copied(documents() + QStringLiteral("/first.gguf"));
  QVERIFY(copied.open(QIODevice::ReadOnly));
  QCOMPARE(copied.readAll(), QByteArray("model"));
}

namespace {
// A pipe that stands for a big file being read: the copy can only go as far
// as the test writes.
struct PipedFile {
  QString path;
  // Stays -1 when mkfifo or open fails; callers check for that before writing.
  int writer = -1;
  explicit PipedFile(const QString& p) : path(p) {
    if (::mkfifo(QFile::encodeName(p).constData(), 0600) == 0)
      writer = ::open(QFile::encodeName(p).constData(), O_RDWR);  // does not wait for a reader
  }
  ~PipedFile() { close(); }
  bool write(const QByteArray& bytes) const {
    // A write counts only if every byte went into the pipe in one call; when the pipe buffer is
    // full, the call blocks until the reader drains it.
    return ::write(writer, bytes.constData(), bytes.size()) == bytes.size();
  }
  // Closing the only writer is what gives the reader end of file, letting the copy finish.
  void close() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
};
}  // namespace

// The copy runs on a worker: the manager answers while it waits for data,
// the file takes its name only once whole, and the list follows.
void ModelManagerTest::importCopiesOnAWorker() {
  QTemporaryDir picked;
  PipedFile source(picked.filePath(QStringLiteral("piped.gguf")));
  QVERIFY(source.writer >= 0);
  ModelManager manager;
  QSignalSpy finished(&manager, &ModelManager::importFinished);
  QSignalSpy importing(&manager, &ModelManager::importingChanged);
  // importModels returns at once while the worker blocks on the pipe; that is why importing() is
  // already true and importingChanged fired exactly once.
  manager.importModels({QUrl::fromLocalFile(source.path)});
  QVERIFY(manager.importing());
  QCOMPARE(importing.count(), 1);
  QVERIFY(source.write(QByteArray(100000, 'a')));
  // QTRY_VERIFY spins the event loop, so progress reported from the worker can arrive.
  QTRY_VERIFY(manager.importProgress() > 0);
  QVERIFY(!QFile::exists(documents() + QStringLiteral("/piped.gguf")));  // not yet under its name
  QVERIFY(source.write(QByteArray(5000, 'b')));
  source.close();
  // QSignalSpy::wait runs the event loop until importFinished arrives or 20 seconds pass.
  QVERIFY(finished.wait(20000));
  QVERIFY(!manager.importing());
  QFile copied(documents() + QStringLiteral("/piped.gguf"));
  QVERIFY(copied.open(QIODevice::ReadOnly));
  QCOMPARE(copied.readAll(), QByteArray(100000, 'a') + QByteArray(5000, 'b'));
  // Hidden files are listed too, so no temporary or partial file may remain beside the finished
  // copy.
  QCOMPARE(QDir(documents()).entryList(QDir::Files | QDir::Hidden),
           QStringList{QStringLiteral("piped.gguf")});
  // The list is refreshed after the import without an explicit fetchLocalModels.
  QCOMPARE(manager.availableModels().size(), 1);
  QCOMPARE(manager.availableModels().first().name, QStringLiteral("piped"));
}

// Quitting during a copy stops it and leaves nothing half-copied behind.
void ModelManagerTest::quitCancelsAnImport() {
  QTemporaryDir picked;
  PipedFile source(picked.filePath(QStringLiteral("endless.gguf")));
  QVERIFY(source.writer >= 0);
  auto manager = std::make_unique<ModelManager>();
  manager->importModels({QUrl::fromLocalFile(source.path)});
  QVERIFY(source.write(QByteArray(1000, 'a')));
  QTRY_VERIFY(manager->importProgress() > 0);
  // The source never ends: a byte now and then keeps the copy going until it is stopped.
  std::atomic<bool> stop{false};
  // Writes one byte every 5 ms from a separate thread, so the copy never sees end of file and
  // stays under way while the manager is destroyed.
  std::thread trickle([&] {
    while (!stop) {
      source.write("a");
      QThread::msleep(5);
    }
  });
  // Destroying the manager mid-copy must stop the worker before it returns; the trickle thread is
  // stopped only afterwards.
  manager.reset();
  stop = true;
  trickle.join();
  // Hidden entries are checked as well, so a partial file under a temporary name would also fail
  // this.
  QCOMPARE(QDir(documents()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void ModelManagerTest::importKeepsAnExistingFile() {
  QTemporaryDir picked;
  writeFile(picked.filePath(QStringLiteral("model.gguf")), "new content");
  writeFile(documents() + QStringLiteral("/model.gguf"), "existing content");
  QStringList printed;
  {
    StdoutCapture out;
    // The copy is refused when the name is taken; the reason is printed, with the folder's name in
    // place of %1.
    copyModelToDocuments(QUrl::fromLocalFile(picked.filePath(QStringLiteral("model.gguf"))));
    printed = out.lines();
  }
  QCOMPARE(printed, QStringList{QStringLiteral("“model.gguf” couldn’t be copied to “%1” because an item with "
                                               "the same name already exists.")
                                    .arg(QDir(documents()).dirName())});
  QFile kept(documents() + QStringLiteral("/model.gguf"));
  QVERIFY(kept.open(QIODevice::ReadOnly));
  // The existing file keeps its bytes: the new content never replaces it.
  QCOMPARE(kept.readAll(), QByteArray("existing content"));

  writeFile(picked.filePath(QStringLiteral("other.gguf")), "other content");
  ModelManager manager;
  // The manager's member form copies a file whose name is free; the picked source stays where it
  // was.
  manager.copyModelToDocuments(QUrl::fromLocalFile(picked.filePath(QStringLiteral("other.gguf"))));
  QFile copied(documents() + QStringLiteral("/other.gguf"));
  QVERIFY(copied.open(QIODevice::ReadOnly));
  QCOMPARE(copied.readAll(), QByteArray("other content"));
  QVERIFY(QFile::exists(picked.filePath(QStringLiteral("other.gguf"))));  // copied, not moved
}

void ModelManagerTest::coreMLEntryIsNotLoaded() {
  ModelManager manager;
  QSignalSpy status(&manager, &ModelManager::statusChanged);
  // A compiled Core ML entry and an entry with no URL are both ignored. There is no statusChanged
  // signal and status stays noModel.
  manager.loadModel(entryFor(documents() + QStringLiteral("/compiled.mlmodelc")));
  LocalModel noUrl;
  manager.loadModel(noUrl);
  // Gives any queued status change time to arrive before the count is checked.
  QTest::qWait(50);
  QCOMPARE(status.count(), 0);
  QCOMPARE(manager.status(), LocalModelState::noModel());
}

void ModelManagerTest::failingLoad_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("not a gguf") << QByteArray("plain text\n");
  QTest::newRow("empty") << QByteArray();
  QFile valid(helloModel());
  QVERIFY(valid.open(QIODevice::ReadOnly));
  // The first third of a valid model: the header may parse, but the data ends early.
  QTest::newRow("truncated") << valid.read(valid.size() / 3);
}

void ModelManagerTest::failingLoad() {
  QFETCH(QByteArray, content);
  const QString path = documents() + QStringLiteral("/broken model.gguf");
  writeFile(path, content);
  ModelManager manager;
  QSignalSpy status(&manager, &ModelManager::statusChanged);
  manager.loadModel(entryFor(path));
  // Loading is set synchronously, before the background load starts.
  QCOMPARE(manager.status(), LocalModelState::loading());
  QVERIFY(waitForStatus(manager, LocalModelState::NoModel));
  QVERIFY(manager.local_error());
  // llama.cpp's reason follows the path.
  const QString prefix =
      QStringLiteral("Llama error: Model could not be loaded: Llama error: Cannot load model at path ") +
      path + QStringLiteral(": ");
  QVERIFY2(manager.local_error()->description().startsWith(prefix),
           qPrintable(manager.local_error()->description()));
  QVERIFY(manager.local_error()->description().size() > prefix.size());
  QVERIFY(!manager.hasLlamaRunner());
  // Exactly two changes: loading, then noModel once the load fails.
  QCOMPARE(status.count(), 2);

  // The prompt after it fails with the reason, not with "not initialized".
  const LlamaError loadError = *manager.local_error();
  manager.generate(QStringLiteral("hi"));
  // The prompt fails at once, without a new load. The stored load error is kept, so the user sees
  // why there is no model instead of "LlamaRunner is not initialized".
  QCOMPARE(manager.status(), LocalModelState::error());
  QCOMPARE(*manager.local_error(), loadError);
}

void ModelManagerTest::promptWithoutModel() {
  ModelManager manager;
  manager.generate(QStringLiteral("hello"));
  QCOMPARE(manager.status(), LocalModelState::error());
  QVERIFY(manager.local_error());
  // With no model ever loaded, the error is the generic one, and its description gains the "Llama
  // error: " prefix.
  QCOMPARE(*manager.local_error(), LlamaError::others(QStringLiteral("LlamaRunner is not initialized")));
  QCOMPARE(manager.local_error()->description(),
           QStringLiteral("Llama error: LlamaRunner is not initialized"));
}

// The setting names a model that Documents no longer holds: the prompt says
// which file is missing and where it was looked for.
void ModelManagerTest::configuredModelMissing_data() {
  QTest::addColumn<bool>("documentsExist");
  QTest::newRow("file gone") << true;
  QTest::newRow("no Documents folder") << false;
}

void ModelManagerTest::configuredModelMissing() {
  QFETCH(bool, documentsExist);
  QDir(documents()).removeRecursively();
  if (documentsExist) {
    QVERIFY(QDir().mkpath(documents()));
    placeModel(helloModel(), QStringLiteral("another.gguf"));
  }
  ModelManager manager;
  // An unknown name does not start a load, so status stays noModel until a prompt turns it into an
  // error.
  manager.loadModelNamed(QStringLiteral("gone"));
  QCOMPARE(manager.status(), LocalModelState::noModel());
  manager.generate(QStringLiteral("hi"));
  QCOMPARE(manager.status(), LocalModelState::error());
  QVERIFY(manager.local_error());
  QCOMPARE(
      manager.local_error()->description(),
      QStringLiteral("Llama error: Model could not be loaded: no model file named “gone” in ") + documents());

  // The name of a model that is there loads it.
  QVERIFY(QDir().mkpath(documents()));
  placeModel(helloModel(), QStringLiteral("here.gguf"));
  // Rescans so here.gguf is listed before it is asked for by name; "here" matches its
  // completeBaseName.
  manager.fetchLocalModels();
  manager.loadModelNamed(QStringLiteral("here"));
  QVERIFY2(waitForStatus(manager, LocalModelState::Ready),
           qPrintable(manager.local_error() ? manager.local_error()->description() : QString()));
}

void ModelManagerTest::answersOnTheGuiThread() {
  ModelManager manager;
  const QString path = placeModel(helloModel(), QStringLiteral("hello model.gguf"));
  manager.fetchLocalModels();
  QCOMPARE(manager.availableModels().size(), 1);
  QVERIFY(manager.availableModels()[0].lastUsed);  // a name with a blank still shows its date

  bool offThread = false;
  QList<LocalModelState> states;
  // Direct connections run each slot in the thread that emits the signal, so this flags any signal
  // sent from a worker instead of the GUI thread.
  auto check = [&] {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
  };
  connect(
      &manager, &ModelManager::statusChanged, this,
      [&] {
        check();
        states.append(manager.status());
      },
      Qt::DirectConnection);
  connect(&manager, &ModelManager::generatedTextChanged, this, check, Qt::DirectConnection);
  connect(&manager, &ModelManager::llamaRunnerChanged, this, check, Qt::DirectConnection);
  connect(&manager, &ModelManager::local_errorChanged, this, check, Qt::DirectConnection);

  manager.loadModel(manager.availableModels()[0]);
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.status(), LocalModelState::ready());
  QVERIFY(manager.hasLlamaRunner());
  QVERIFY(QFileInfo::exists(path));

  manager.generate(QStringLiteral("  Say hello \n"));
  // Status turns to generating(0.0) synchronously; ready() after a load and ready(0.0) after an
  // answer count as different states.
  QCOMPARE(manager.status(), LocalModelState::generating(0.0));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.status(), LocalModelState::ready(0.0));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));
  QVERIFY(!manager.local_error());
  QVERIFY(!offThread);
  QCOMPARE(states, (QList<LocalModelState>{LocalModelState::loading(), LocalModelState::ready(),
                                           LocalModelState::generating(0.0), LocalModelState::ready(0.0)}));
  QCOMPARE(
      describe(historyOf(manager.llamaRunner())),
      (QStringList{systemEntry, QStringLiteral("user:Say hello"), QStringLiteral("assistant:hello world!")}));
}

void ModelManagerTest::blankPromptIsSentTrimmed() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, helloModel()));
  manager.generate(QStringLiteral(" \t\n "));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(describe(historyOf(manager.llamaRunner())),
           (QStringList{systemEntry, QStringLiteral("user:"), QStringLiteral("assistant:hello world!")}));
}

void ModelManagerTest::laterPromptsSeeEarlierAnswers() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, helloModel()));
  for (const QString& prompt : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
    manager.generate(prompt);
    QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  }
  // Answers after the first begin with a blank, and the history stores them that way.
  QCOMPARE(manager.generatedText(), QStringLiteral(" hello world!"));
  QCOMPARE(describe(historyOf(manager.llamaRunner())),
           (QStringList{systemEntry, QStringLiteral("user:one"), QStringLiteral("assistant:hello world!"),
                        QStringLiteral("user:two"), QStringLiteral("assistant: hello world!"),
                        QStringLiteral("user:three"), QStringLiteral("assistant: hello world!")}));
  // What the model is shown for the next prompt holds the earlier answers.
  auto runner = manager.llamaRunner();
  // The runner's model and history are read on the actor's own thread; sync blocks until the
  // closure's result comes back.
  const QString formatted = LlamaActor::shared().sync(
      [runner] { return runner->model().applyChatTemplate(std::nullopt, runner->history(), true).value(); });
  // The formatted chat holds the earlier answer between the template's assistant markers, so the
  // model sees it on the next prompt.
  QVERIFY(formatted.contains(QStringLiteral("<|im_start|>assistant\nhello world!<|im_end|>")));
  QVERIFY(formatted.startsWith(QStringLiteral("<|im_start|>system\nYou are a helpful assistant.")));
}

void ModelManagerTest::failedExchangeIsDroppedBeforeTheNextPrompt() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, helloModel()));
  manager.generate(QStringLiteral("first"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));

  QStringList printed;
  {
    StdoutCapture out;
    // An 1100-word prompt does not fit, so generation fails and the failure is printed with a
    // "LlamaError: " prefix.
    manager.generate(words(1100));
    waitUntilSettled(manager);
    printed = out.lines();
  }
  QCOMPARE(manager.status(), LocalModelState::error());
  QVERIFY(printed.contains(QStringLiteral("LlamaError: ") + tooLongDescription));
  QCOMPARE(manager.local_error()->description(), tooLongDescription);
  // The failed prompt leaves no text behind from the earlier answer.
  QCOMPARE(manager.generatedText(), QString());

  manager.generate(QStringLiteral("second"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  // The failed exchange is absent: only the first and second prompts and their answers remain.
  QCOMPARE(describe(historyOf(manager.llamaRunner())),
           (QStringList{systemEntry, QStringLiteral("user:first"), QStringLiteral("assistant:hello world!"),
                        QStringLiteral("user:second"), QStringLiteral("assistant: hello world!")}));
}

void ModelManagerTest::newerPromptReplacesTheRunningOne() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, endlessModel()));
  QList<LocalModelState> states;
  connect(&manager, &ModelManager::statusChanged, this, [&] { states.append(manager.status()); });

  manager.generate(QStringLiteral("count"));
  // Waits until the endless model has produced text, so the second prompt surely cuts a running
  // answer.
  QTRY_VERIFY_WITH_TIMEOUT(!manager.generatedText().isEmpty(), 60000);
  // A long second prompt leaves room for only some tens of tokens, so the
  // endless answer stops soon at the generation limit.
  const QString second = words(900);
  manager.generate(second);
  QVERIFY(waitUntilSettled(manager, 120000));
  QCOMPARE(manager.status(), LocalModelState::ready(0.0));

  // The replaced answer neither leaks into the new one nor changes the state.
  QVERIFY2(manager.generatedText().startsWith(QStringLiteral(" one two three one")),
           qPrintable(manager.generatedText().left(60)));
  QVERIFY(!manager.local_error());
  // No ready state comes between the two generating states, so the cancelled answer reports
  // nothing when it ends.
  QCOMPARE(states, (QList<LocalModelState>{LocalModelState::generating(0.0), LocalModelState::generating(0.0),
                                           LocalModelState::ready(0.0)}));
  const QStringList history = describe(historyOf(manager.llamaRunner()));
  // The history holds only the system entry and the second exchange; the cancelled "count"
  // exchange was dropped.
  QCOMPARE(history.size(), 3);
  QCOMPARE(history[1], QStringLiteral("user:") + second);
  QVERIFY(history[2].startsWith(QStringLiteral("assistant: one two three")));
}

void ModelManagerTest::newLoadReplacesTheRunner() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, helloModel()));
  // A weak_ptr, so the test itself does not keep the first runner alive.
  std::weak_ptr<LlamaRunner> first = manager.llamaRunner();
  QSignalSpy runnerChanged(&manager, &ModelManager::llamaRunnerChanged);
  QVERIFY(loadAndWait(manager, helloModel()));
  QTRY_COMPARE(runnerChanged.count(), 1);
  // Lets the actor finish its queued work, including releasing the old runner, before expiry is
  // checked.
  drainActor();
  QVERIFY(first.expired());  // the previous runner and its model are released
  manager.generate(QStringLiteral("hi"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));
}

// A load that ends while an answer is under way lets that answer finish on
// the runner that started it; the next prompt goes to the new model.
void ModelManagerTest::loadEndingDuringAnAnswerLetsItFinish() {
  ModelManager manager;
  QVERIFY(loadAndWait(manager, endlessModel()));
  const std::shared_ptr<LlamaRunner> answering = manager.llamaRunner();
  // The actor waits until the load has ended, so the answer is surely under way then.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the shared actor until release is set, so the "count" generation waits behind it while
  // the load runs.
  LlamaActor::shared().enqueue([released] { released.wait(); });
  manager.generate(QStringLiteral("count"));
  manager.loadModel(entryFor(helloModel()));
  // Waits for the load on the global thread pool; the new runner's arrival still needs the event
  // loop, hence the QTRY below.
  QThreadPool::globalInstance()->waitForDone();
  QTRY_VERIFY(manager.llamaRunner() != answering);
  QCOMPARE(manager.status(), LocalModelState::ready());  // the load's own end
  // From here on, the actor runs the queued answer on `answering`, which the test also keeps
  // alive.
  release.set_value();

  QTRY_COMPARE_WITH_TIMEOUT(manager.status(), LocalModelState::ready(0.0), 120000);
  QVERIFY(!manager.local_error());
  // The whole endless answer, up to the generation limit (the first answer
  // after a load loses its leading blank).
  QVERIFY2(manager.generatedText().startsWith(QStringLiteral("one two three one")),
           qPrintable(manager.generatedText().left(60)));
  QVERIFY(manager.generatedText().size() > 1000);
  // System, prompt and answer all went to the old runner; the new one holds only its system entry.
  QCOMPARE(describe(historyOf(answering)).size(), 3);
  QCOMPARE(describe(historyOf(manager.llamaRunner())), QStringList{systemEntry});

  manager.generate(QStringLiteral("hi"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));
}

// Two loads in flight: the one asked for last sets the runner, even when the
// one asked for first (a bigger model) ends after it.
void ModelManagerTest::lastLoadAskedForWins() {
  // Larger dimensions make this model slower to load than the hello model.
  const QString slow = model(QStringLiteral("bigger"),
                             {QStringLiteral("--embd"), QStringLiteral("256"), QStringLiteral("--layers"),
                              QStringLiteral("8"), QStringLiteral("--ff"), QStringLiteral("1024")});
  ModelManager manager;
  QSignalSpy runnerChanged(&manager, &ModelManager::llamaRunnerChanged);
  manager.loadModel(entryFor(slow));
  manager.loadModel(entryFor(helloModel()));
  QThreadPool::globalInstance()->waitForDone();
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  // Delivers any late queued result from the slower load, so a second runner change would be
  // counted.
  QCoreApplication::processEvents();
  // One change only: the result of the earlier load is discarded, not set and then replaced.
  QCOMPARE(runnerChanged.count(), 1);
  manager.generate(QStringLiteral("hi"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));
}

void ModelManagerTest::publisherPath() {
  ModelManager manager;
  // Takes the non-streaming path, which must give the same answer and history as streaming.
  manager.setUsingStream(false);
  QVERIFY(loadAndWait(manager, helloModel()));
  manager.generate(QStringLiteral("hi"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));
  QCOMPARE(describe(historyOf(manager.llamaRunner())).last(), QStringLiteral("assistant:hello world!"));
}

void ModelManagerTest::destroyedWhileAnswering() {
  std::weak_ptr<LlamaRunner> runner;
  {
    ModelManager manager;
    QVERIFY(loadAndWait(manager, endlessModel()));
    runner = manager.llamaRunner();
    manager.generate(QStringLiteral("count"));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.generatedText().isEmpty(), 60000);
  }
  // The generation stopped and the model went with the manager.
  QVERIFY(runner.expired());
}

// Copying another model over its name, replacing it or cutting it short
// between two prompts never kills the program: the next prompt loads the file
// as it is now, or fails saying why.
void ModelManagerTest::modelFileChangedBetweenPrompts_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("answered");  // by the new model, else a failure
  QTest::newRow("another model copied over it") << "rewrite" << true;
  QTest::newRow("replaced by another file") << "rename" << true;
  QTest::newRow("cut short") << "truncate" << false;
}

void ModelManagerTest::modelFileChangedBetweenPrompts() {
  QFETCH(QString, change);
  QFETCH(bool, answered);
  // A model that answers "bye", so a reload of the changed file shows in the answer.
  const QString bye =
      model(QStringLiteral("bye"), {QStringLiteral("--script"), wordStart + QStringLiteral("bye")});
  const QString path = placeModel(helloModel(), QStringLiteral("changing.gguf"));
  ModelManager manager;
  QVERIFY(loadAndWait(manager, path));
  manager.generate(QStringLiteral("hi"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("hello world!"));

  QFile byeFile(bye);
  QVERIFY(byeFile.open(QIODevice::ReadOnly));
  const QByteArray byeBytes = byeFile.readAll();
  if (change == QLatin1String("rewrite")) {
    // The same inode is truncated and written anew.
    QFile target(path);  // the same file, written anew, as cp does
    QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(target.write(byeBytes), byeBytes.size());
  } else if (change == QLatin1String("rename")) {
    // A new inode is renamed over the path, while the loaded model still refers to the old one.
    writeFile(path + QStringLiteral(".new"), byeBytes);
    QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                     QFile::encodeName(path).constData()) == 0);
  } else {
    QFile target(path);
    // Cut to a third, the file cannot be loaded again.
    QVERIFY(target.resize(target.size() / 3));
  }

  manager.generate(QStringLiteral("hi again"));
  QVERIFY(waitUntilSettled(manager));
  if (answered) {
    QCOMPARE(manager.status(), LocalModelState::ready(0.0));
    // "bye" with no leading blank: the first answer of a fresh load.
    QCOMPARE(manager.generatedText(), QStringLiteral("bye"));
    QVERIFY(!manager.local_error());
    return;
  }
  QCOMPARE(manager.status(), LocalModelState::error());
  QVERIFY(manager.local_error());
  QVERIFY2(manager.local_error()->description().startsWith(
               QStringLiteral("Llama error: The model file changed on disk and could not be loaded again: ")),
           qPrintable(manager.local_error()->description()));
  // The runner is dropped after the failed reload, so nothing uses the damaged file.
  QVERIFY(!manager.hasLlamaRunner());

  // Once the file is whole again, the next prompt loads it and is answered.
  writeFile(path, byeBytes);
  manager.generate(QStringLiteral("and now"));
  QVERIFY(waitForStatus(manager, LocalModelState::Ready));
  QCOMPARE(manager.generatedText(), QStringLiteral("bye"));
}

// Cutting the file short while an answer is generated must not kill the
// program (a mapped file would fault on its next read): the answer goes on.
void ModelManagerTest::modelFileCutShortWhileAnswering() {
  const QString path = placeModel(endlessModel(), QStringLiteral("cut short.gguf"));
  ModelManager manager;
  QVERIFY(loadAndWait(manager, path));
  manager.generate(QStringLiteral("count"));
  QTRY_VERIFY_WITH_TIMEOUT(!manager.generatedText().isEmpty(), 60000);
  {
    QFile target(path);
    // The file is cut while the answer is still running.
    QVERIFY(target.resize(target.size() / 3));
  }
  const qsizetype before = manager.generatedText().size();
  // More than 20 further characters prove generation went on after the cut instead of stopping or
  // crashing.
  QTRY_VERIFY_WITH_TIMEOUT(manager.generatedText().size() > before + 20, 60000);
  QVERIFY(waitUntilSettled(manager));
  QCOMPARE(manager.status(), LocalModelState::ready(0.0));
}

// Creates a QCoreApplication with no GUI; the moc include below is needed because the Q_OBJECT
// class is defined in this file.
QTEST_GUILESS_MAIN(ModelManagerTest)
#include "tst_model_manager.moc"
