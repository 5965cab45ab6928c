// Proofs that each native dependency is installed, links and does its job here.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <llama.h>
#include <whisper.h>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "dictation/AudioInput.h"
#include "platform/LazyLibrary.h"

// Each slot checks one native library, or how the program reaches them, in the build it runs
// against.
class DependenciesTest : public QObject {
  Q_OBJECT
 private slots:
  void cmarkParsesExtensions();
  void llamaDecodesTinyModel();
  void whisperReportsSystemInfo();
  void enginesOpenByNameAreTheLinkedOnes();
  void programLinksNoEngine();
  void ownModuleComesFromTheFirstFolderThatOpensIt_data();
  void ownModuleComesFromTheFirstFolderThatOpensIt();
  void installedProgramFindsItsModule();
};

namespace {
// The shared libraries a binary names as needed.
QStringList neededLibraries(const QString& binary) {
  // Runs readelf -d on the binary. A failed run returns an empty list, so callers must check for a
  // library that is always present before trusting that a name is absent.
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
  if (!readelf.waitForFinished() || readelf.exitCode() != 0) return {};
  QStringList needed;
  // readelf prints each needed library as a line containing "(NEEDED)" with the name in square
  // brackets. The name is the text between the first '[' and the last ']'.
  for (const QByteArray& line : readelf.readAllStandardOutput().split('\n'))
    if (line.contains("(NEEDED)")) {
      const int open = line.indexOf('['), close = line.lastIndexOf(']');
      needed << QString::fromUtf8(line.mid(open + 1, close - open - 1));
    }
  return needed;
}
}  // namespace

void DependenciesTest::cmarkParsesExtensions() {
  // The GFM extensions must be registered before cmark_find_syntax_extension can find them by
  // name.
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    QVERIFY2(ext, name);
    cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  // The document holds one of each construct checked below: a heading, a table, task items,
  // strikethrough and a quoted word.
  const QByteArray doc =
      "# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~gone~~ \"quoted\"\n";
  cmark_parser_feed(parser.get(), doc.constData(), size_t(doc.size()));
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()),
                                                               cmark_node_free);
  QStringList kinds;
  bool sawCurlyQuote = false;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(root.get()), cmark_iter_free);
  // The iterator reports both entering and leaving a container node. Only enter events are
  // counted, so each node is listed once.
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it.get());
    kinds << QString::fromUtf8(cmark_node_get_type_string(n));
    // U+201C is the opening curly quote. It can only appear in a text node if smart punctuation
    // rewrote the straight quote.
    if (cmark_node_get_type(n) == CMARK_NODE_TEXT &&
        QString::fromUtf8(cmark_node_get_literal(n)).contains(QChar(0x201C)))
      sawCurlyQuote = true;
  }
  QVERIFY(kinds.contains(QStringLiteral("heading")));
  QVERIFY(kinds.contains(QStringLiteral("table")));
  QVERIFY(kinds.contains(QStringLiteral("table_cell")));
  QVERIFY(kinds.contains(QStringLiteral("strikethrough")));
  QVERIFY(kinds.contains(QStringLiteral("tasklist")));
  QVERIFY(sawCurlyQuote);  // smart punctuation is on
  QCOMPARE(cmark_node_get_start_line(cmark_node_first_child(root.get())), 1);
}

void DependenciesTest::llamaDecodesTinyModel() {
  QTemporaryDir dir;
  // Writes a tiny model file into the temporary folder; an empty path means it could not be made.
  const QString path = TestSupport::makeTinyGguf(dir.path());
  QVERIFY(!path.isEmpty());
  // Discards all library log output so the test log stays readable.
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_backend_init();
  std::unique_ptr<llama_model, decltype(&llama_model_free)> model(
      llama_model_load_from_file(path.toUtf8().constData(), llama_model_default_params()), llama_model_free);
  QVERIFY(model);
  llama_context_params cp = llama_context_default_params();
  // A 256-token context is far more than the prompt plus 8 generated tokens need.
  cp.n_ctx = 256;
  cp.n_threads = 2;
  std::unique_ptr<llama_context, decltype(&llama_free)> ctx(llama_init_from_model(model.get(), cp),
                                                            llama_free);
  QVERIFY(ctx);
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const std::string prompt = "hello world";
  std::vector<llama_token> tokens(64);
  // The two flags are add_special = true and parse_special = false. The count must exceed 1, so
  // the prompt produced real tokens and not only a start token.
  const int n = llama_tokenize(vocab, prompt.data(), int(prompt.size()), tokens.data(), int(tokens.size()),
                               true, false);
  QVERIFY(n > 1);
  tokens.resize(size_t(n));
  std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> sampler(llama_sampler_init_greedy(),
                                                                        llama_sampler_free);
  // The first decode takes the whole prompt. Each later round feeds back only the token just
  // sampled.
  llama_batch batch = llama_batch_get_one(tokens.data(), n);
  int decoded = 0;
  for (int i = 0; i < 8; ++i) {
    QCOMPARE(llama_decode(ctx.get(), batch), 0);
    // Index -1 samples from the logits of the last token in the batch; the greedy sampler picks
    // the top one.
    llama_token next = llama_sampler_sample(sampler.get(), ctx.get(), -1);
    QVERIFY(next >= 0 && next < llama_vocab_n_tokens(vocab));
    char piece[64];
    // The 64-byte buffer is passed with its size; a negative result would mean the token has no
    // piece that fits.
    QVERIFY(llama_token_to_piece(vocab, next, piece, sizeof piece, 0, true) >= 0);
    ++decoded;
    tokens.push_back(next);
    // The batch points into tokens. It is rebuilt after each push_back and used by the next decode
    // before any further push_back, so a reallocation never leaves it pointing at freed memory.
    batch = llama_batch_get_one(&tokens.back(), 1);
  }
  QCOMPARE(decoded, 8);
  // Pairs with llama_backend_init above; the model and context owners are still alive at this
  // point.
  llama_backend_free();
}

void DependenciesTest::whisperReportsSystemInfo() {
  const QString info = QString::fromUtf8(whisper_print_system_info());
  // Any one of these feature words is taken as proof that a real system-info string came back. The
  // string itself is printed if none is found.
  QVERIFY2(info.contains(QStringLiteral("CPU")) || info.contains(QStringLiteral("SSE")) ||
               info.contains(QStringLiteral("AVX")),
           qPrintable(info));
  QVERIFY(!QString::fromUtf8(whisper_version()).isEmpty());
}

void DependenciesTest::enginesOpenByNameAreTheLinkedOnes() {
  // The program reaches llama.cpp, ggml and whisper.cpp through these names;
  // they must lead to the very functions proven above.
  LazyLibrary llama(CN_LLAMA_LIBRARY);
  // Opening each library by name and comparing the addresses it resolves with the linked functions
  // proves both reach the same loaded copy. ggml's function is resolved through the llama
  // library's handle.
  QVERIFY(llama.open());
  QCOMPARE(reinterpret_cast<void*>(llama.function<decltype(&llama_decode)>("llama_decode")),
           reinterpret_cast<void*>(&llama_decode));
  QCOMPARE(
      reinterpret_cast<void*>(llama.function<decltype(&ggml_backend_dev_count)>("ggml_backend_dev_count")),
      reinterpret_cast<void*>(&ggml_backend_dev_count));
  LazyLibrary whisper(CN_WHISPER_LIBRARY);
  QVERIFY(whisper.open());
  QCOMPARE(reinterpret_cast<void*>(
               whisper.function<decltype(&whisper_full_with_state)>("whisper_full_with_state")),
           reinterpret_cast<void*>(&whisper_full_with_state));

  // A library that does not exist must fail to open, and the reason must name it.
  LazyLibrary missing("libchatnivolt-no-such-engine.so.0");
  QString why;
  QVERIFY(!missing.open(&why));
  QVERIFY(why.contains(QStringLiteral("libchatnivolt-no-such-engine")));

  // The microphone's module is found and is ours.
  QString error;
  QVERIFY2(AudioInput::available(&error), qPrintable(error));
}

void DependenciesTest::programLinksNoEngine() {
  // Loading them at start-up costs every start; the first use opens them.
  const QStringList needed = neededLibraries(QStringLiteral(CN_APP_BINARY));
  // libQt6Core is always needed. This check keeps an empty list from a failed readelf from passing
  // the checks below trivially.
  QVERIFY(needed.contains(QStringLiteral("libQt6Core.so.6")));
  for (const QString& library : needed)
    QVERIFY2(!library.contains(QRegularExpression(QStringLiteral("llama|whisper|ggml|Multimedia"))),
             qPrintable(library));
  // The keyring is reached over Qt's own D-Bus: no keychain library and the
  // GLib stack it brings.
  for (const QString& library : needed)
    QVERIFY2(!library.contains(QRegularExpression(QStringLiteral("keychain|secret|glib|gio"))),
             qPrintable(library));
  // Qt Multimedia is needed by the audio module instead of the program.
  QVERIFY(neededLibraries(QStringLiteral(CN_AUDIO_MODULE_FILE))
              .contains(QStringLiteral("libQt6Multimedia.so.6")));
}

// A module of the program's own: folders without it and a file of its name
// that is no library are passed over; the loader's reason is kept.
void DependenciesTest::ownModuleComesFromTheFirstFolderThatOpensIt_data() {
  // Each row lists folders to search in order, naming them relative to a fresh temporary root.
  QTest::addColumn<QStringList>("folders");
  QTest::addColumn<QString>("opened");  // the folder, or empty
  QTest::addColumn<QString>("error");   // a piece of the reason when none opens
  QTest::newRow("after one without it") << QStringList{"empty", "good"} << "good"
                                        << "";
  QTest::newRow("after one that does not open") << QStringList{"broken", "good", "empty"} << "good"
                                                << "";
  QTest::newRow("the first of two") << QStringList{"good", "other"} << "good"
                                    << "";
  // When nothing opens, the reason names the broken file, so the loader's own error from that file
  // is kept.
  QTest::newRow("none that opens") << QStringList{"empty", "broken"} << ""
                                   << "broken/chatnivolt-audio.so";
  QTest::newRow("nowhere") << QStringList{"empty"} << ""
                           << "chatnivolt-audio.so was not found";
  QTest::newRow("no folder") << QStringList{} << ""
                             << "chatnivolt-audio.so was not found";
}

void DependenciesTest::ownModuleComesFromTheFirstFolderThatOpensIt() {
  QFETCH(QStringList, folders);
  QFETCH(QString, opened);
  QFETCH(QString, error);
  QTemporaryDir dir;
  const QDir root(dir.path());
  // All four folders are made for every row. "empty" stays empty, and rows name only the ones they
  // search.
  for (const char* folder : {"empty", "broken", "good", "other"}) QVERIFY(root.mkdir(QLatin1String(folder)));
  const QString module = QStringLiteral(CN_AUDIO_MODULE_NAME);
  // "good" and "other" hold links to the real module, so a row that lists both shows which one
  // wins.
  QVERIFY(QFile::link(QStringLiteral(CN_AUDIO_MODULE_FILE), root.filePath(QStringLiteral("good/") + module)));
  QVERIFY(
      QFile::link(QStringLiteral(CN_AUDIO_MODULE_FILE), root.filePath(QStringLiteral("other/") + module)));
  // A file with the module's name whose contents are plain text, so the loader finds it but cannot
  // open it.
  QFile broken(root.filePath(QStringLiteral("broken/") + module));
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("not a library\n");
  broken.close();

  // The second argument returns the folders to search, in the order they are tried.
  LazyLibrary library(CN_AUDIO_MODULE_NAME, [&] {
    QStringList places;
    for (const QString& folder : folders) places << root.filePath(folder);
    return places;
  });
  QString why;
  // Opening succeeds exactly when the row names a folder.
  QCOMPARE(library.open(&why), !opened.isEmpty());
  if (opened.isEmpty()) {
    QVERIFY2(why.contains(error), qPrintable(why));
    // A module that never opened resolves no symbols.
    QVERIFY(!library.symbol("cn_audio_start"));
    return;
  }
  // The path is the one in the chosen folder. In the row {"broken", "good", "empty"}, "broken"
  // fails, so the result is root/good/<module>.
  QCOMPARE(library.path(), root.filePath(opened + QLatin1Char('/') + module));
  // A known export resolves; a made-up name does not, so symbol() does more than report that the
  // library is open.
  QVERIFY(library.symbol("cn_audio_start"));
  QVERIFY(!library.symbol("cn_no_such_function"));
}

// Installed, the program finds its audio module from the folder it runs from.
void DependenciesTest::installedProgramFindsItsModule() {
  QTemporaryDir prefix;
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  // Installs the build tree into a throwaway prefix. The wait allows up to 120 seconds.
  install.start(QStringLiteral(CN_CMAKE), {QStringLiteral("--install"), QStringLiteral(CN_BUILD_DIR),
                                           QStringLiteral("--prefix"), prefix.path()});
  QVERIFY(install.waitForFinished(120000));
  QVERIFY2(install.exitCode() == 0, install.readAll().constData());

  QString program;
  // Searches the whole prefix for an executable file named chatnivolt; if there are several, the
  // last one found is used.
  QDirIterator files(prefix.path(), QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
  while (files.hasNext())
    if (QFileInfo(files.next()).fileName() == QStringLiteral("chatnivolt")) program = files.filePath();
  QVERIFY2(!program.isEmpty(), "the program is not installed");

  const QString programFolder = QFileInfo(program).absolutePath();
  // The folders come from the same AudioInput::moduleFolders the program uses, given the installed
  // program's folder.
  LazyLibrary module(CN_AUDIO_MODULE_NAME, [&] { return AudioInput::moduleFolders(programFolder); });
  QString why;
  QVERIFY2(module.open(&why), qPrintable(why));
  // The module must come from inside the install prefix, not from the build tree.
  QVERIFY(module.path().startsWith(prefix.path()));
  QVERIFY(module.symbol("cn_audio_start"));
}

// Runs without a GUI application, since none of these checks need a display.
QTEST_GUILESS_MAIN(DependenciesTest)
#include "tst_dependencies.moc"
