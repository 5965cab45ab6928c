// The speech-model catalogue of the dictation manager against a model hub
// served from 127.0.0.1: listing, download, load with prewarm and its retry,
// and the progress animation.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "DictationFixtures.h"
#include "ScriptedHttpServer.h"
#include "dictation/AudioModelManager.h"
#include "platform/Defaults.h"

using namespace DictationFixtures;

namespace {

// The one model name that the downloads, loads and prewarm retries use; it fits the openai naming
// pattern, so the refresh offers it while "distil_whisper-x" is dropped.
const QString kTiny = QStringLiteral("openai_whisper-tiny");
// Spliced by serveRepository into the listing route "/api/models/<repo>/files" and into each file
// route "/<repo>/resolve/main/<variant>/ggml-model.bin"; refreshOffersLocalThenRemote checks the
// first of these.
const QByteArray kRepo = "chatnivolt/whisper-ggml";

}  // namespace

// init() gives each test a fresh server, manager and off-thread counter, and cleanup() destroys
// them after the manager's tasks have finished; the model bytes are built once in initTestCase and
// shared by every test.
class TestModelCatalogue : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void refreshOffersLocalThenRemote_data();
  void refreshOffersLocalThenRemote();
  void knownNamesStayOffered_data();
  void knownNamesStayOffered();
  void unreadableModelFolder();
  void downloadServedVariant();
  void downloadCutMidFile();
  void downloadOfLocalModelOnlyFillsTheBar();
  void selectedModelLine_data();
  void selectedModelLine();
  void loadLocalModel();
  void prewarmFailureRetriesWithDownload_data();
  void prewarmFailureRetriesWithDownload();
  void animationEndPoints();
  void offThreadWriteIsSeen();

 private:
  QString storage() const;
  void placeLocal(const QString& name, const QByteArray& content);
  void serveRepository(const QStringList& variants, const QByteArray& file, bool cut = false);
  // Its URL is exported as CHATNIVOLT_HUB_BASE_URL in init(), before the manager is constructed.
  std::unique_ptr<ScriptedHttpServer> m_server;
  std::unique_ptr<AudioModelManager> m_manager;
  // Counts property writes the manager receives off the GUI thread; cleanup() requires zero while
  // it is set.
  std::unique_ptr<OffThreadWrites> m_offThread;
  QTemporaryDir m_dir;
  // Bytes of the generated tiny model; they are served by the hub, placed on disk, and compared
  // against a finished download.
  QByteArray m_model;
};

// The model file is built once; its bytes stay in m_model so each test can serve or place an
// identical copy.
void TestModelCatalogue::initTestCase() {
  const QString path = makeTinyWhisper(m_dir.filePath(QStringLiteral("model.bin")));
  QVERIFY(!path.isEmpty());
  QFile f(path);
  QVERIFY(f.open(QIODevice::ReadOnly));
  m_model = f.readAll();
}

// Wiping the documents folder the models live under means no test sees folders or partial files
// left by an earlier one.
void TestModelCatalogue::init() {
  QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/ChatNivolt"))
      .removeRecursively();
  m_server = std::make_unique<ScriptedHttpServer>();
  qputenv("CHATNIVOLT_HUB_BASE_URL", m_server->url().toString().toUtf8());
  m_manager = std::make_unique<AudioModelManager>();
  m_offThread = std::make_unique<OffThreadWrites>(*m_manager);
}

void TestModelCatalogue::cleanup() {
  // Waiting first lets late writes from a download or refresh reach the counter before it is
  // checked.
  if (m_manager) QVERIFY(m_manager->waitForTasks(60000));
  // Background tasks hand every property write to the GUI thread.
  if (m_offThread) QCOMPARE(m_offThread->count(), 0);
  // The counter was built on the manager, so it goes first; the manager then goes before the
  // server its tasks may still be requesting from.
  m_offThread.reset();
  m_manager.reset();
  m_server.reset();
}

// Absolute model folder: the documents location joined to the manager's relative modelStorage();
// every path the tests build or check starts here.
QString TestModelCatalogue::storage() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
         m_manager->modelStorage();
}

// Creates <storage>/<name>/ggml-model.bin holding the given bytes; listing tests pass the single
// byte "x", while load tests pass m_model or a corrupt copy.
void TestModelCatalogue::placeLocal(const QString& name, const QByteArray& content) {
  QDir().mkpath(storage() + QLatin1Char('/') + name);
  QFile f(storage() + QLatin1Char('/') + name + QStringLiteral("/ggml-model.bin"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// Registers one listing JSON giving a path and the size of m_model for each variant, then one file
// route per variant that streams the given bytes, either whole in steps or cut short.
void TestModelCatalogue::serveRepository(const QStringList& variants, const QByteArray& file, bool cut) {
  QJsonArray files;
  for (const QString& v : variants)
    files.append(QJsonObject{{QStringLiteral("path"), v + QStringLiteral("/ggml-model.bin")},
                             {QStringLiteral("size"), double(m_model.size())}});
  m_server->on("GET", "/api/models/" + kRepo + "/files",
               ScriptedResponse::json(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson()));
  for (const QString& v : variants) {
    ScriptedResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    if (cut) {
      // The server announces more than it sends, then closes the connection.
      r.framing = ScriptedResponse::Framing::ContentLength;
      // Only half of the body is sent under Content-Length framing, so the client sees the
      // connection close before the announced length.
      r.chunks = {file.left(file.size() / 2)};
      r.cut = true;
    } else {
      // For a 1000-byte file, quarter is 250 and the chunks are bytes 0–249, 250–499 and 500–999,
      // with 30 ms pauses so the body arrives in steps rather than at once.
      const qsizetype quarter = file.size() / 4;
      r.chunks = {file.left(quarter), file.mid(quarter, quarter), file.mid(2 * quarter)};
      r.delaysMs = {0, 30, 30};
    }
    m_server->on("GET", "/" + kRepo + "/resolve/main/" + v.toUtf8() + "/ggml-model.bin", r);
  }
}

// Rows show local names coming first, then hub names not already local; disabled names dropped
// from both sources; non-openai names dropped; and a failed listing leaving only the local names.
void TestModelCatalogue::refreshOffersLocalThenRemote_data() {
  QTest::addColumn<QStringList>("local");
  QTest::addColumn<QStringList>("remote");
  QTest::addColumn<QStringList>("disabled");
  QTest::addColumn<bool>("listingWorks");
  QTest::addColumn<QStringList>("offered");
  const QString base = QStringLiteral("openai_whisper-base"),
                large = QStringLiteral("openai_whisper-large-v3");
  QTest::newRow("model folder missing")
      << QStringList{} << QStringList{kTiny, base} << QStringList{} << true << QStringList{kTiny, base};
  // base is both local and remote: it is offered once, in the local position ahead of kTiny.
  QTest::newRow("remote name also local")
      << QStringList{base} << QStringList{kTiny, base} << QStringList{} << true << QStringList{base, kTiny};
  QTest::newRow("remote name disabled")
      << QStringList{} << QStringList{large, kTiny} << QStringList{large} << true << QStringList{kTiny};
  QTest::newRow("local name disabled")
      << QStringList{large} << QStringList{kTiny} << QStringList{large} << true << QStringList{kTiny};
  QTest::newRow("only the openai pattern")
      << QStringList{} << QStringList{QStringLiteral("distil_whisper-x"), kTiny} << QStringList{} << true
      << QStringList{kTiny};
  QTest::newRow("listing fails") << QStringList{base} << QStringList{kTiny} << QStringList{} << false
                                 << QStringList{base};
}

void TestModelCatalogue::refreshOffersLocalThenRemote() {
  QFETCH(QStringList, local);
  QFETCH(QStringList, remote);
  QFETCH(QStringList, disabled);
  QFETCH(bool, listingWorks);
  QFETCH(QStringList, offered);
  for (const QString& name : local) placeLocal(name, "x");
  if (listingWorks)
    serveRepository(remote, m_model);
  else
    m_server->setHandler([](const RecordedRequest&) { return ScriptedResponse::text("down", 500); });
  m_manager->setDisabledModels(disabled);

  // The local folder is read during this call, as the checks that follow show, while the hub is
  // asked in a background task.
  m_manager->refreshSpeechModels();
  // Local names are there at once, before the hub answers.
  for (const QString& name : local) QVERIFY(m_manager->localModels().contains(name));
  // The path is set only when some model folder exists; with none placed, storage() was never
  // created and the path stays empty.
  QCOMPARE(m_manager->localModelPath(), local.isEmpty() ? QString() : QDir::cleanPath(storage()));
  // Even in the failing row the listing request has to reach the server before the tasks are
  // awaited.
  QVERIFY(m_server->waitForRequests(1));
  QVERIFY(m_manager->waitForTasks());
  QCOMPARE(m_manager->availableModels(), offered);
  QCOMPARE(m_server->requests().first().path(), "/api/models/" + kRepo + "/files");
}

void TestModelCatalogue::knownNamesStayOffered_data() {
  QTest::addColumn<bool>("folderDeleted");
  QTest::newRow("folder deleted since the last refresh") << true;
  QTest::newRow("name known, no model folder") << false;
}

// In the deleted row the first refresh records base from disk before its folder is removed; the
// other row knows base only through setLocalModels and never creates storage().
void TestModelCatalogue::knownNamesStayOffered() {
  QFETCH(bool, folderDeleted);
  const QString base = QStringLiteral("openai_whisper-base");
  serveRepository({kTiny, base}, m_model);
  if (folderDeleted) {
    placeLocal(base, "x");
    m_manager->refreshSpeechModels();
    QVERIFY(m_manager->waitForTasks());
    QVERIFY(QDir(storage() + QLatin1Char('/') + base).removeRecursively());
  } else {
    m_manager->setLocalModels({base});
  }
  m_manager->refreshSpeechModels();
  QVERIFY(m_manager->waitForTasks());
  // localModels is never emptied: the name is offered first, then the hub's others.
  QCOMPARE(m_manager->localModels(), QStringList{base});
  QCOMPARE(m_manager->availableModels(), (QStringList{base, kTiny}));
  // Only base's subfolder was deleted, so storage() still exists in that row and its path is
  // reported; in the other row storage() never existed and the path stays empty.
  QCOMPARE(m_manager->localModelPath(), folderDeleted ? QDir::cleanPath(storage()) : QString());
}

void TestModelCatalogue::unreadableModelFolder() {
  // A file where the model folder belongs cannot be listed.
  QDir().mkpath(QFileInfo(storage()).absolutePath());
  QFile f(storage());
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.close();
  m_manager->setLocalModels({kTiny});
  StdoutCapture out;
  m_manager->refreshSpeechModels();
  const QString path = QDir::cleanPath(storage());
  // The error is printed during the call itself, with the cleaned path and the system's reason.
  QCOMPARE(out.lines(),
           QStringList{QStringLiteral("Error enumerating files at %1: Not a directory").arg(path)});
  QCOMPARE(m_manager->localModelPath(), path);
  QCOMPARE(m_manager->localModels(), QStringList{kTiny});
  // With the folder unreadable, the name already known is kept in localModels and is all that is
  // offered.
  QCOMPARE(m_manager->availableModels(), QStringList{kTiny});
}

// Download from the hub: the engine appears only after the download, progress never moves
// backwards and ends at 1, and the bytes written to disk match m_model.
void TestModelCatalogue::downloadServedVariant() {
  serveRepository({kTiny}, m_model);
  QList<float> progress;
  connect(m_manager.get(), &AudioModelManager::loadingProgressValueChanged, this,
          [&] { progress.append(m_manager->loadingProgressValue()); });
  // The entry is set to true beforehand; a finished download turns it to false, which the wait
  // below polls for.
  m_manager->setDownloadingModels({{kTiny, true}});
  StdoutCapture out;
  m_manager->downloadSpeechModel(kTiny, false);
  // The engine is created asynchronously, so right after the call there is none yet.
  QVERIFY(!m_manager->speechEngine());
  QTRY_VERIFY_WITH_TIMEOUT(!m_manager->downloadingModels().value(kTiny, true), 30000);
  // The first six lines are the start banner that downloadSpeechModel prints, with the selected
  // model and the compute unit of each stage.
  QCOMPARE(out.lines().mid(0, 6),
           (QStringList{QStringLiteral("Selected Model: nil"), QStringLiteral("    Computing Options:"),
                        QStringLiteral("    - Mel Spectrogram:  cpuAndGPU"),
                        QStringLiteral("    - Audio Encoder:    cpuAndNeuralEngine"),
                        QStringLiteral("    - Text Decoder:     cpuAndNeuralEngine"),
                        QStringLiteral("    - Prefill Data:     cpuOnly")}));
  QVERIFY(m_manager->speechEngine());
  QCOMPARE(m_manager->loadingProgressValue(), 1.0f);
  QVERIFY(!progress.isEmpty());
  for (int i = 1; i < progress.size(); ++i) QVERIFY(progress[i] >= progress[i - 1]);
  QFile f(storage() + QLatin1Char('/') + kTiny + QStringLiteral("/ggml-model.bin"));
  QVERIFY(f.open(QIODevice::ReadOnly));
  QCOMPARE(f.readAll(), m_model);
  QVERIFY(m_manager->localModels().contains(kTiny));
  QVERIFY(m_manager->waitForTasks());
  // kTiny is both local and on the hub, yet it is offered once.
  QCOMPARE(m_manager->availableModels(), QStringList{kTiny});
}

void TestModelCatalogue::downloadCutMidFile() {
  serveRepository({kTiny}, m_model, true);
  m_manager->setDownloadingModels({{kTiny, true}});
  m_manager->downloadSpeechModel(kTiny, false);
  // Two requests: the listing and the file that is cut short.
  QVERIFY(m_server->waitForRequests(2, 30000));
  QVERIFY(m_manager->waitForTasks());
  // Nothing that looks like the model is left, and the refresh does not offer it.
  QVERIFY(!QFileInfo::exists(storage() + QLatin1Char('/') + kTiny));
  // Hidden is included so a dot-prefixed partial file would also fail the check: the folder must
  // be empty.
  QCOMPARE(QDir(storage()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
  m_manager->refreshSpeechModels();
  QVERIFY(m_manager->waitForTasks());
  QVERIFY(!m_manager->localModels().contains(kTiny));
  // A failed download leaves the flag that was set before the call and a bar short of full.
  QVERIFY(m_manager->downloadingModels().value(kTiny));
  QVERIFY(m_manager->loadingProgressValue() < 1.0f);
}

void TestModelCatalogue::downloadOfLocalModelOnlyFillsTheBar() {
  placeLocal(kTiny, m_model);
  serveRepository({kTiny}, m_model);
  m_manager->refreshSpeechModels();
  QVERIFY(m_manager->waitForTasks());
  // The count taken after the refresh includes its listing request, so any later request would be
  // a file fetch.
  const int requests = m_server->requestCount();
  m_manager->setDownloadingModels({{kTiny, true}});
  // The model is already on disk, so the download only fills the bar: no request is made and the
  // downloading flag stays as set.
  m_manager->downloadSpeechModel(kTiny, false);
  QVERIFY(m_manager->waitForTasks());
  QCOMPARE(m_manager->loadingProgressValue(), 1.0f);
  QVERIFY(m_manager->downloadingModels().value(kTiny));
  QCOMPARE(m_server->requestCount(), requests);
}

void TestModelCatalogue::selectedModelLine_data() {
  QTest::addColumn<QString>("stored");  // empty: the key is absent
  QTest::addColumn<QString>("line");
  QTest::newRow("no stored model") << QString() << "Selected Model: nil";
  QTest::newRow("stored model") << "openai_whisper-base"
                                << "Selected Model: openai_whisper-base";
}

// The first banner line names the stored "selectedModel" or prints nil; with the model placed and
// known, the call prints only the six banner lines.
void TestModelCatalogue::selectedModelLine() {
  QFETCH(QString, stored);
  QFETCH(QString, line);
  if (stored.isEmpty())
    Defaults::standard().remove(QStringLiteral("selectedModel"));
  else
    Defaults::standard().setString(QStringLiteral("selectedModel"), stored);
  placeLocal(kTiny, m_model);
  m_manager->setLocalModels({kTiny});
  StdoutCapture out;
  m_manager->downloadSpeechModel(kTiny, false);
  QVERIFY(m_manager->waitForTasks());
  // The key is removed before the comparisons, since a failing QCOMPARE returns early and would
  // leave it set for later tests.
  Defaults::standard().remove(QStringLiteral("selectedModel"));
  QCOMPARE(out.lines().value(0), line);
  QCOMPARE(out.lines().size(), 6);
}

void TestModelCatalogue::loadLocalModel() {
  placeLocal(kTiny, m_model);
  m_manager->refreshSpeechModels();
  // The connections are made after the refresh, so the states and progress values recorded are the
  // load's own.
  QList<SpeechModelState> states;
  QList<float> progress;
  connect(m_manager.get(), &AudioModelManager::modelStateChanged, this,
          [&] { states.append(m_manager->modelState()); });
  connect(m_manager.get(), &AudioModelManager::loadingProgressValueChanged, this,
          [&] { progress.append(m_manager->loadingProgressValue()); });
  m_manager->loadSpeechModel(kTiny, false);
  QTRY_COMPARE_WITH_TIMEOUT(m_manager->modelState(), SpeechModelState::loaded, 60000);
  // A local model skips downloading: the state runs from downloaded through prewarming and loading
  // to loaded.
  QCOMPARE(states, (QList<SpeechModelState>{SpeechModelState::downloaded, SpeechModelState::prewarming,
                                            SpeechModelState::loading, SpeechModelState::loaded}));
  // 0.7 marks the end of the download's share of the bar; then comes 0.97 just before the final
  // 1.0.
  QVERIFY(progress.contains(0.7f));
  QVERIFY(qFuzzyCompare(progress.at(progress.size() - 2), 0.97f));
  QCOMPARE(progress.last(), 1.0f);
  QStringList languages = m_manager->availableLanguages();
  QVERIFY(languages.contains(QStringLiteral("english")));
  QStringList sorted = languages;
  std::sort(sorted.begin(), sorted.end());
  // The languages come back already sorted.
  QCOMPARE(languages, sorted);
  QCOMPARE(m_manager->speechEngine()->modelState(), SpeechModelState::loaded);
}

void TestModelCatalogue::prewarmFailureRetriesWithDownload_data() {
  QTest::addColumn<bool>("hubServesGoodModel");
  QTest::addColumn<SpeechModelState>("finalState");
  QTest::addColumn<int>("retryLines");
  // A good hub copy rescues the load after one retry line; a corrupt one fails a second time,
  // printing two retry lines and ending unloaded.
  QTest::newRow("retry succeeds") << true << SpeechModelState::loaded << 1;
  QTest::newRow("retry fails too") << false << SpeechModelState::unloaded << 2;
}

void TestModelCatalogue::prewarmFailureRetriesWithDownload() {
  QFETCH(bool, hubServesGoodModel);
  QFETCH(SpeechModelState, finalState);
  QFETCH(int, retryLines);
  // Same size as the real model, so the listed size matches the file, but every byte is the same
  // filler value, so prewarming fails.
  const QByteArray corrupt(m_model.size(), '\x11');
  placeLocal(kTiny, corrupt);
  serveRepository({kTiny}, hubServesGoodModel ? m_model : corrupt);
  m_manager->refreshSpeechModels();
  QVERIFY(m_manager->waitForTasks());
  QList<float> whileDownloading;
  // Only values seen while the state is downloading are kept, which isolates the retry's download
  // from the rest of the load.
  connect(m_manager.get(), &AudioModelManager::loadingProgressValueChanged, this, [&] {
    if (m_manager->modelState() == SpeechModelState::downloading)
      whileDownloading.append(m_manager->loadingProgressValue());
  });
  StdoutCapture out;
  m_manager->loadSpeechModel(kTiny, false);
  QVERIFY(m_manager->waitForTasks(60000));
  QCOMPARE(m_manager->modelState(), finalState);
  // A load's download fills 0.7 of the bar: the completed fraction times 0.7.
  QVERIFY(!whileDownloading.isEmpty());
  // Each value lies in (0, 0.7]: for example, half the file downloaded gives 0.35.
  for (float p : whileDownloading) QVERIFY2(p > 0.0f && p <= 0.7f, qPrintable(QString::number(p)));
  QCOMPARE(whileDownloading.last(), 0.7f);
  QCOMPARE(out.lines().filter(QStringLiteral("Error prewarming models, retrying: ")).size(), retryLines);
  // The retry downloaded the model although a copy was on disk.
  bool fetched = false;
  for (const RecordedRequest& r : m_server->requests()) fetched |= r.path().endsWith("/ggml-model.bin");
  QVERIFY(fetched);
  // Two starts print the opening lines twice.
  QCOMPARE(out.lines().filter(QStringLiteral("Selected Model: nil")).size(), 2);
}

// Tests the counter that cleanup() relies on: a write from a QThread is counted once.
void TestModelCatalogue::offThreadWriteIsSeen() {
  // The guard of cleanup() sees a write made from another thread.
  std::unique_ptr<QThread> writer(
      QThread::create([this] { m_manager->setCurrentText(QStringLiteral("x")); }));
  writer->start();
  QVERIFY(writer->wait());
  QCOMPARE(m_offThread->count(), 1);
  // With the counter reset, cleanup() skips its zero check, which this test's one deliberate write
  // would fail.
  m_offThread.reset();
}

// The animation runs inside the call: it returns only after the value is written.
void TestModelCatalogue::animationEndPoints() {
  // Started at or above the target: one write of the start value.
  m_manager->setLoadingProgressValue(0.95f);
  QSignalSpy spy(m_manager.get(), &AudioModelManager::loadingProgressValueChanged);
  // The target 0.9 is below the current 0.95, so the value stays and no change is signalled.
  m_manager->animateLoadingProgress(0.9f, 240);
  QCOMPARE(m_manager->loadingProgressValue(), 0.95f);
  QCOMPARE(spy.count(), 0);
  // From zero the target is reached once the maximum time has passed.
  m_manager->setLoadingProgressValue(0.0f);
  QElapsedTimer timer;
  timer.start();
  // With 0.5 as the maximum time the call blocks for roughly half a second; the check allows 50 ms
  // of slack.
  m_manager->animateLoadingProgress(0.9f, 0.5);
  QVERIFY(timer.elapsed() >= 450);
  QVERIFY(m_manager->loadingProgressValue() >= 0.9f);
  // The animation stops at the target rather than running on toward 1.
  QVERIFY(m_manager->loadingProgressValue() < 0.95f);
}

QTEST_MAIN(TestModelCatalogue)
#include "tst_model_catalogue.moc"
