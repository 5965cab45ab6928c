// The settings panes' models without a window: the General pane against a
// scripted server, the Appearance pane's lists and keys, the Components
// pane's table, and the login item.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "HighlightThemes.h"
#include "ScriptedHttpServer.h"
#include "StdoutCapture.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/DataService.h"
#include "conversation/FennickError.h"
#include "conversation/NetworkService.h"
#include "conversation/PersistentCookieJar.h"
#include "local/ModelManager.h"
#include "markdownview/MarkdownRenderer.h"
#include "platform/Defaults.h"
#include "platform/LoginItem.h"
#include "rendering/SyntaxHighlighter.h"
#include "settings/AppearanceSettingsModel.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/LocalModelTable.h"

namespace {
// The request target the scripted Nivolt server answers with a model list.
const QByteArray kModelsTarget = "/v1/models?llm=1";

// Builds a compact JSON body of the form {"object":"list","data":[{"id":…,"object":"model"},…]},
// keeping the order of ids and any duplicates.
QByteArray modelList(const QStringList& ids) {
  QJsonArray data;
  for (const QString& id : ids) data.append(QJsonObject{{"id", id}, {"object", "model"}});
  return QJsonDocument(QJsonObject{{"object", "list"}, {"data", data}}).toJson(QJsonDocument::Compact);
}

QList<std::shared_ptr<NivoltModel>> models(const QStringList& ids) {
  QList<std::shared_ptr<NivoltModel>> list;
  for (const QString& id : ids) list << std::make_shared<NivoltModel>(id, QStringLiteral("model"));
  return list;
}

QStringList idsOf(const QList<std::shared_ptr<NivoltModel>>& list) {
  QStringList ids;
  for (const auto& m : list) ids << m->id;
  return ids;
}

// ModelManager scans this folder: .gguf files written here show up as imported rows after a scan.
QString documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

// QVERIFY inside this void helper returns only from the helper, so the calling test goes on after
// a failed open.
void writeFile(const QString& path, const QByteArray& bytes = QByteArray(64, 'x')) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Marks a file so that it cannot be removed, or lifts the mark: immutable
// when the process may set that (root), else its folder made read-only.
bool pin(const QString& path, bool on) {
  // Without root, the write bits of the containing folder are toggled, which holds every entry in
  // that folder and not just this file.
  if (geteuid() != 0) {
    const QString folder = QFileInfo(path).absolutePath();
    const auto perms = QFile::permissions(folder);
    const auto write = QFileDevice::WriteOwner | QFileDevice::WriteUser;
    return QFile::setPermissions(folder, on ? perms & ~write : perms | write);
  }
  // As root, the file's flags are read and then written back with only the immutable flag changed.
  // The function returns false if the open or either ioctl fails.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The table row of a model name, or -1.
int rowNamed(const LocalModelTable& table, const QString& name) {
  for (int r = 0; r < table.rowCount(); ++r)
    if (table.modelAt(r).name == name) return r;
  return -1;
}
}  // namespace

class SettingsModelsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedHttpServer> m_nivolt;
  std::unique_ptr<ScriptedHttpServer> m_hub;

  // Runs one fetch until its answer has reached the GUI thread (it prints its
  // last line there) and returns what it printed; nothing when no answer came.
  std::optional<QString> fetch(GeneralSettingsModel& general) {
    // Polls the captured output every 10 ms for up to 10 s; processEvents lets the answer queued
    // to this thread be delivered.
    StdoutCapture out;
    general.fetchServerModels();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      const QString printed = out.text();
      if (printed.contains(QStringLiteral("Did finish fetching models")) ||
          printed.contains(QStringLiteral("Did fail fetching models")))
        return printed;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return std::nullopt;
  }

 private slots:
  // Runs before each test: new scripted servers, whose URLs go into the environment, and a hub
  // that answers 404 to everything. It also clears cookies, empties Documents and removes the
  // settings keys these tests write.
  void init() {
    m_nivolt = std::make_unique<ScriptedHttpServer>();
    m_hub = std::make_unique<ScriptedHttpServer>();
    m_hub->setHandler([](const RecordedRequest&) { return ScriptedResponse::json("{}", 404); });
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_nivolt->url().toEncoded());
    qputenv("CHATNIVOLT_HUB_BASE_URL", m_hub->url().toEncoded());
    NetworkService::cookieJar().clear();
    QDir docs(documents());
    // Symbolic links to folders are removed as files, so removeRecursively never walks into a
    // link's target.
    for (const QFileInfo& entry : docs.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
      entry.isDir() && !entry.isSymLink() ? void(QDir(entry.filePath()).removeRecursively())
                                          : void(QFile::remove(entry.filePath()));
    for (const QString& key :
         {QStringLiteral("externalModel"), QStringLiteral("active_nivolt_model"),
          QStringLiteral("nivoltmodels"), QStringLiteral("hideDock"), QStringLiteral("chatClearInterval"),
          QStringLiteral("appearance"), QStringLiteral("inlineCodeHiglight"),
          QStringLiteral("lightCodeBlockTheme"), QStringLiteral("darkCodeBlockTheme")})
      Defaults::standard().remove(key);
  }

  // ---- General pane ----

  void filterExcludedServerModels_data() {
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<QStringList>("offered");
    // Every entry of the exclusion list, fetched as is, leaves nothing to offer.
    QTest::newRow("every excluded id") << GeneralSettingsModel::excludedServerModelIds() << QStringList();
    // Only the exact id with a literal asterisk is dropped, so the asterisk is not treated as a
    // wildcard.
    QTest::newRow("gizmo is a literal asterisk")
        << QStringList{"gpt-4-gizmo-*", "gpt-4-gizmo-g-abc", "gpt-4-gizmo-", "gpt-4-gizmo-**"}
        << QStringList{"gpt-4-gizmo-g-abc", "gpt-4-gizmo-", "gpt-4-gizmo-**"};
    // Matching is on the whole id: a trailing blank or a suffix keeps a model, while "general" is
    // dropped.
    QTest::newRow("look-alikes are offered")
        << QStringList{"tts-1 ", "dall-e-2-x", "whisper-1-hd", "BAAI/bge-m3.5", "general"}
        << QStringList{"tts-1 ", "dall-e-2-x", "whisper-1-hd", "BAAI/bge-m3.5"};
    // Matching is case-sensitive, so every case-changed id is offered.
    QTest::newRow("case-changed ids are offered")
        << QStringList{"DALL-E-3", "Whisper-1", "baai/bge-m3", "GENERAL", "4.0ultra", "Deepl"}
        << QStringList{"DALL-E-3", "Whisper-1", "baai/bge-m3", "GENERAL", "4.0ultra", "Deepl"};
    // Filtering only removes entries: the survivors keep their order and their duplicates.
    QTest::newRow("order and duplicates kept")
        << QStringList{"b", "dall-e-2", "a", "b", "deepl", "a"} << QStringList{"b", "a", "b", "a"};
  }
  void filterExcludedServerModels() {
    QFETCH(QStringList, fetched);
    QFETCH(QStringList, offered);
    // The exclusion list is pinned at 26 entries, so a change to it shows up here.
    QCOMPARE(GeneralSettingsModel::excludedServerModelIds().size(), 26);
    QCOMPARE(idsOf(GeneralSettingsModel::filterExcludedServerModels(models(fetched))), offered);
  }

  // A session cookie for the hub host lets the appearance refresh ask the hub for the user.
  // late.gguf is written after the manager exists, so only the rescan on appear can find it.
  void appearanceFetchesAndFiltersTheList() {
    const QStringList fetched{"gpt-4o", "dall-e-3", "gpt-4o-mini-2024-07-18", "whisper-1", "llama-3"};
    m_nivolt->on("GET", kModelsTarget, ScriptedResponse::json(modelList(fetched)));
    QNetworkCookie session("fennick-chat", "session");
    session.setDomain(m_hub->url().host());
    session.setPath(QStringLiteral("/"));
    QVERIFY(NetworkService::cookieJar().insertCookie(session));
    ConversationViewModel conversation;
    ModelManager manager;
    GeneralSettingsModel general;
    general.setConversationModel(&conversation);
    general.setModelManager(&manager);
    writeFile(QDir(documents()).filePath(QStringLiteral("late.gguf")));
    QCOMPARE(manager.availableModels().size(), 0);

    QSignalSpy listChanged(&general, &GeneralSettingsModel::externalNivoltModelsChanged);
    StdoutCapture out;
    general.refreshOnAppear();
    QVERIFY(listChanged.wait(5000));
    QStringList lines = out.lines();
    out.restore();

    // dall-e-3 and whisper-1 are filtered out, and the rest keep their fetched order.
    QCOMPARE(general.serverModelIds(), (QStringList{"gpt-4o", "gpt-4o-mini-2024-07-18", "llama-3"}));
    // The printed count is 5, the size before filtering, and it comes before the finish line.
    QVERIFY(lines.contains(QStringLiteral("getNivoltModels:5")));
    QVERIFY(lines.indexOf(QStringLiteral("Did finish fetching models")) > lines.indexOf("getNivoltModels:5"));
    // The cache holds the list as fetched, before the filter.
    QCOMPARE(idsOf(DataService::loadNivoltModels().value_or(QList<std::shared_ptr<NivoltModel>>())), fetched);
    // The same appearance asked for the chat-service user and rescanned Documents.
    QVERIFY(m_hub->waitForRequests(1));
    QCOMPARE(m_hub->requests().first().path(), QByteArray("/chat/api/user"));
    // The rescan picked up late.gguf, which the manager had not seen when it was built.
    QCOMPARE(manager.availableModels().size(), 1);
    // The stored default model is in the list.
    QCOMPARE(general.selectedServerModelIndex(), 1);
  }

  // The first fetch succeeds and every later one gets a 500, to show that a failure keeps the
  // earlier list.
  void failedFetchKeepsTheList() {
    int calls = 0;
    m_nivolt->setHandler([&calls](const RecordedRequest&) {
      return ++calls == 1 ? ScriptedResponse::json(modelList({"a", "b"}))
                          : ScriptedResponse::json(R"({"error":"down"})", 500);
    });
    GeneralSettingsModel general;
    QVERIFY(fetch(general));
    QCOMPARE(general.serverModelIds(), (QStringList{"a", "b"}));

    const std::optional<QString> answer = fetch(general);
    QVERIFY(answer);
    const QString printed = *answer;
    QCOMPARE(general.serverModelIds(), (QStringList{"a", "b"}));
    // The expected failure text is built with FennickError itself, so the test follows its
    // wording, and it must follow the "Did fail fetching models:" line.
    const QString failure = FennickError::httpError(500, QByteArray(R"({"error":"down"})")).description();
    QVERIFY2(printed.contains(QStringLiteral("Did fail fetching models:\n") + failure + '\n'),
             qPrintable(printed));
    // A failed fetch prints no model count.
    QVERIFY(!printed.contains(QStringLiteral("getNivoltModels:")));
  }

  void emptyOrExcludedListLeavesPickerEmpty_data() {
    QTest::addColumn<QStringList>("fetched");
    QTest::newRow("empty") << QStringList();
    QTest::newRow("only excluded") << QStringList{"dall-e-2", "tts-1", "gpt-4-gizmo-*"};
  }
  // An empty or fully filtered list gives no selection (index -1), and the stored externalModel is
  // not overwritten.
  void emptyOrExcludedListLeavesPickerEmpty() {
    QFETCH(QStringList, fetched);
    Defaults::standard().setString(QStringLiteral("externalModel"), QStringLiteral("kept-model"));
    m_nivolt->on("GET", kModelsTarget, ScriptedResponse::json(modelList(fetched)));
    GeneralSettingsModel general;
    const std::optional<QString> printed = fetch(general);
    QVERIFY(printed);
    QVERIFY(printed->contains(QStringLiteral("getNivoltModels:%1").arg(fetched.size())));
    QVERIFY(general.serverModelIds().isEmpty());
    QCOMPARE(general.selectedServerModelIndex(), -1);
    QCOMPARE(Defaults::standard().string(QStringLiteral("externalModel")), QStringLiteral("kept-model"));
  }

  // The picker shows the model prompts go to, whether or not the list offers
  // it; a pick of another offered model makes prompts go there.
  void pickingAModel_data() {
    QTest::addColumn<QString>("storedPick");       // "externalModel"; empty: absent
    QTest::addColumn<QByteArray>("storedActive");  // "active_nivolt_model"; empty: absent
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shownBefore");
    QTest::addColumn<bool>("takesEffect");
    // The model shown when neither a stored pick nor a readable active model offers one. It is not
    // in the alpha and beta list, so its index is -1.
    const QString fallback = QStringLiteral("gpt-4o-mini-2024-07-18");
    const QByteArray beta = R"({"id":"beta","isAssistant":false})";
    QTest::newRow("an offered model") << QString() << QByteArray() << "beta" << fallback << true;
    // With a stored pick but no active model, prompts go to the fallback, so picking the stored
    // name still takes effect.
    QTest::newRow("the stored pick, where prompts do not go")
        << "beta" << QByteArray() << "beta" << fallback << true;
    QTest::newRow("the stored pick after the active model no longer reads")
        << "beta" << QByteArray("{not json") << "beta" << fallback << true;
    QTest::newRow("another offered model") << "beta" << beta << "alpha"
                                           << "beta" << true;
    // Picking the model that prompts already go to changes nothing and leaves the conversation
    // generating.
    QTest::newRow("the model prompts go to") << "beta" << beta << "beta"
                                             << "beta" << false;
    // An id not in the fetched list is stored as the pick but does not become the active model.
    QTest::newRow("a model not offered") << QString() << QByteArray() << "gamma" << fallback << false;
  }
  void pickingAModel() {
    QFETCH(QString, storedPick);
    QFETCH(QByteArray, storedActive);
    QFETCH(QString, picked);
    QFETCH(QString, shownBefore);
    QFETCH(bool, takesEffect);
    if (!storedPick.isEmpty()) Defaults::standard().setString(QStringLiteral("externalModel"), storedPick);
    if (!storedActive.isEmpty())
      Defaults::standard().setData(QStringLiteral("active_nivolt_model"), storedActive);
    m_nivolt->on("GET", kModelsTarget, ScriptedResponse::json(modelList({"alpha", "beta"})));
    ConversationViewModel conversation;
    // The conversation starts out generating, so the test can see whether a pick stops it and
    // starts a new one.
    conversation.setState(ConversationState::generating);
    GeneralSettingsModel general;
    general.setConversationModel(&conversation);
    QVERIFY(fetch(general));
    QCOMPARE(general.serverModel(), shownBefore);
    QCOMPARE(general.selectedServerModelIndex(), int(QStringList({"alpha", "beta"}).indexOf(shownBefore)));

    QSignalSpy shownChanged(&general, &GeneralSettingsModel::selectedExternalModelChanged);
    general.setSelectedExternalModel(picked);
    // Every pick is written to externalModel, including one that does not take effect.
    QCOMPARE(Defaults::standard().string(QStringLiteral("externalModel")), picked);
    if (!takesEffect) {
      QCOMPARE(Defaults::standard().data(QStringLiteral("active_nivolt_model")).value_or(QByteArray()),
               storedActive);
      QCOMPARE(general.serverModel(), shownBefore);
      QCOMPARE(conversation.state(), ConversationState::generating);
      return;
    }
    // A pick that takes effect is saved as the active model with isAssistant false. It also
    // updates the shared DataService and hands the conversation a NivoltModel.
    const auto active = DataService::loadActiveNivoltModel();
    QVERIFY(active);
    QCOMPARE(active->id, picked);
    QCOMPARE(active->isAssistant, false);
    QCOMPARE(DataService::shared().activeNivoltModel->id, picked);
    QCOMPARE(general.serverModel(), picked);
    QVERIFY(!shownChanged.isEmpty());
    QCOMPARE(general.selectedServerModelIndex(), int(QStringList({"alpha", "beta"}).indexOf(picked)));
    const auto chosen = std::dynamic_pointer_cast<NivoltModel>(conversation.model());
    QVERIFY(chosen);
    QCOMPARE(chosen->id, picked);
    QCOMPARE(conversation.state(), ConversationState::empty);  // stopped, then a new conversation
  }

  void clearInterval_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    // An absent value reads as index 3, and an unknown stored value gives -1. In every row,
    // choosing index 1 stores "1hour".
    QTest::newRow("absent reads never") << QVariant() << 3;
    QTest::newRow("15min") << QVariant("15min") << 0;
    QTest::newRow("1day") << QVariant("1day") << 2;
    QTest::newRow("unknown shows none") << QVariant("2hours") << -1;
  }
  void clearInterval() {
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    if (stored.isValid())
      Defaults::standard().setString(QStringLiteral("chatClearInterval"), stored.toString());
    GeneralSettingsModel general;
    QCOMPARE(general.clearIntervalIndex(), index);
    general.chooseClearInterval(1);
    QCOMPARE(Defaults::standard().string(QStringLiteral("chatClearInterval")), QStringLiteral("1hour"));
    const QVariantMap option = GeneralSettingsModel::clearIntervalOptions().at(1).toMap();
    QCOMPARE(option.value("text").toString(), QStringLiteral("1 hour"));
  }

  // ---- Login item ----

  void loginSwitchFollowsTheEntry() {
    // The entry lives under XDG_CONFIG_HOME/autostart and ends in .desktop.
    const LoginItem item = LoginItem::mainApp();
    QVERIFY(item.entryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/"));
    QVERIFY(item.entryPath().endsWith(".desktop"));
    GeneralSettingsModel general;
    QCOMPARE(general.openAtLogin(), false);

    general.setOpenAtLogin(true);
    QVERIFY(general.openAtLogin());
    QFile entry(item.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // Exec is the absolute program path passed through execValue.
    QVERIFY2(text.contains("\nExec=" + LoginItem::execValue(QCoreApplication::applicationFilePath()) + "\n"),
             qPrintable(text));
    QVERIFY(QDir::isAbsolutePath(QCoreApplication::applicationFilePath()));

    // Turning the switch on while it is already on leaves it on.
    general.setOpenAtLogin(true);  // registers anew
    QVERIFY(general.openAtLogin());
    general.setOpenAtLogin(false);
    QVERIFY(!general.openAtLogin());
    // Turning it off removes the entry file.
    QVERIFY(!QFile::exists(item.entryPath()));
  }

  void loginSwitchFailureShowsTheRealState() {
    // A plain file where the autostart folder belongs: the entry cannot be written.
    const QString folder = QFileInfo(LoginItem::mainApp().entryPath()).absolutePath();
    QDir(folder).removeRecursively();
    // A plain file at the autostart folder's path makes writing the entry fail.
    writeFile(folder);
    GeneralSettingsModel general;
    QSignalSpy changed(&general, &GeneralSettingsModel::openAtLoginChanged);
    // Qt Test fails this test if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not add the login item:"));
    general.setOpenAtLogin(true);
    QCOMPARE(changed.count(), 1);  // the switch is told to show the state again
    QCOMPARE(general.openAtLogin(), false);
    // Removes the plain file so later tests can create the folder again.
    QFile::remove(folder);
  }

  void execValue_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    // A path with no blanks or special characters is used unchanged.
    QTest::newRow("plain") << "/usr/bin/chatnivolt"
                           << "/usr/bin/chatnivolt";
    // A blank makes the whole path quoted.
    QTest::newRow("blank") << "/opt/Chat Nivolt/chatnivolt"
                           << "\"/opt/Chat Nivolt/chatnivolt\"";
    // Inside quotes, $, ` and " get a backslash, and that backslash is then doubled; so the actual
    // text has two backslashes before each of these characters.
    QTest::newRow("shell characters") << "/opt/a$b`c\"d/x"
                                      << "\"/opt/a\\\\$b\\\\`c\\\\\"d/x\"";
    // A backslash in the path is escaped and then doubled again, giving four in the actual text.
    QTest::newRow("backslash") << "/opt/a\\b"
                               << "\"/opt/a\\\\\\\\b\"";
    // % is doubled and does not need quoting.
    QTest::newRow("percent") << "/opt/100%/x"
                             << "/opt/100%%/x";
  }
  void execValue() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(LoginItem::execValue(program), exec);
  }

  // ---- Appearance pane ----

  void themeDisplayName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Separators (-, . and _) become blanks, and each word's first letter is capitalised.
    QTest::newRow("monokai-sublime") << "monokai-sublime"
                                     << "Monokai Sublime";
    QTest::newRow("kimbie.light") << "kimbie.light"
                                  << "Kimbie Light";
    QTest::newRow("qtcreator_light") << "qtcreator_light"
                                     << "Qtcreator Light";
    QTest::newRow("a11y-light") << "a11y-light"
                                << "A11y Light";
    QTest::newRow("vs2015") << "vs2015"
                            << "Vs2015";
    // Runs of separators collapse into one blank, leading and trailing ones disappear, and the
    // rest of each word is lowercased, so ONE becomes One.
    QTest::newRow("runs of separators") << "--atom__ONE..dark-"
                                        << "Atom One Dark";
  }
  void themeDisplayName() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(AppearanceSettingsModel::themeDisplayName(name), shown);
  }

  // The theme lists must match the ones TestSupport holds, and the highlighter must know every
  // name.
  void themeListsAndSample() {
    const QStringList& light = AppearanceSettingsModel::lightThemes();
    const QStringList& dark = AppearanceSettingsModel::darkThemes();
    QCOMPARE(light, TestSupport::lightHighlightThemes());
    QCOMPARE(dark, TestSupport::darkHighlightThemes());
    // Every name is one the highlighter knows.
    for (const QString& name : light + dark)
      QVERIFY2(SyntaxHighlighter::availableThemes().contains(name), qPrintable(name));
    // The preview's code blocks: the body font, monospaced, medium weight.
    const QVariantList group = AppearanceSettingsModel::previewFontGroup();
    // In the preview fonts, the code-block entry takes the body size with a monospaced family at
    // medium weight, and heading1 is the first default font.
    const QList<QFont> defaults = MarkdownStyle::defaultFonts();
    QCOMPARE(group.size(), kMarkdownRoleCount);
    const QFont code = group.at(int(MarkdownRole::codeBlock)).value<QFont>();
    QCOMPARE(code.family(), monospacedFontFamily());
    QCOMPARE(code.pointSizeF(), defaults.at(int(MarkdownRole::body)).pointSizeF());
    QCOMPARE(code.weight(), QFont::Medium);
    QCOMPARE(group.at(int(MarkdownRole::heading1)).value<QFont>(), defaults.first());

    const QString sample = AppearanceSettingsModel::codeSample();
    QCOMPARE(sample.split('\n'),
             (QStringList{"Here's an `inline code sample`, followed by a code block: ", "```python",
                          "# This is a comment", "def function():", "    return \"Here's a string\"", "",
                          "squares = [x**2 for x in range(5)]", "```"}));
    // The character count pins the sample exactly, including the trailing blank on its first line.
    QCOMPARE(sample.size(), 173);
  }

  void storedRawValues_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("read");
    // Only exact lowercase values are read as stored; anything else falls back to auto for
    // appearance and to blue for the tint.
    QTest::newRow("appearance absent") << "appearance" << QVariant() << "auto";
    QTest::newRow("appearance dark") << "appearance" << QVariant("dark") << "dark";
    QTest::newRow("appearance capital D") << "appearance" << QVariant("Dark") << "auto";
    QTest::newRow("appearance empty") << "appearance" << QVariant("") << "auto";
    QTest::newRow("tint absent") << "inlineCodeHiglight" << QVariant() << "blue";
    QTest::newRow("tint gray") << "inlineCodeHiglight" << QVariant("gray") << "gray";
    QTest::newRow("tint grey") << "inlineCodeHiglight" << QVariant("grey") << "blue";
    QTest::newRow("tint Gray") << "inlineCodeHiglight" << QVariant("Gray") << "blue";
  }
  void storedRawValues() {
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, read);
    if (stored.isValid()) Defaults::standard().setString(key, stored.toString());
    AppearanceSettingsModel appearance;
    QCOMPARE(key == "appearance" ? appearance.appearance() : appearance.inlineCodeHighlight(), read);
  }

  // A new model shows the light list with xcode selected. chooseTheme writes only the key of the
  // list shown at the time.
  void themePickerEditsOnlyTheShownList() {
    AppearanceSettingsModel appearance;
    QCOMPARE(appearance.themeNames(), AppearanceSettingsModel::lightThemes());
    QCOMPARE(appearance.themeIndex(), int(AppearanceSettingsModel::lightThemes().indexOf("xcode")));

    appearance.chooseTheme(int(AppearanceSettingsModel::lightThemes().indexOf("docco")));
    QCOMPARE(Defaults::standard().string("lightCodeBlockTheme"), QStringLiteral("docco"));
    QVERIFY(!Defaults::standard().contains("darkCodeBlockTheme"));

    // After switching to dark, the dark list is shown with monokai-sublime selected, and the light
    // choice stays stored.
    appearance.setDark(true);
    QCOMPARE(appearance.themeNames(), AppearanceSettingsModel::darkThemes());
    QCOMPARE(appearance.themeDisplayNames().first(), QStringLiteral("Agate"));
    QCOMPARE(appearance.themeIndex(), int(AppearanceSettingsModel::darkThemes().indexOf("monokai-sublime")));
    appearance.chooseTheme(0);
    QCOMPARE(Defaults::standard().string("darkCodeBlockTheme"), QStringLiteral("agate"));
    QCOMPARE(Defaults::standard().string("lightCodeBlockTheme"), QStringLiteral("docco"));
  }

  // A stored dark theme that is not in the dark list gives index -1, yet darkCodeBlockTheme still
  // returns it as stored.
  void storedThemeOutsideTheList() {
    Defaults::standard().setString("darkCodeBlockTheme", "github");  // a light theme
    AppearanceSettingsModel appearance;
    appearance.setDark(true);
    QCOMPARE(appearance.themeIndex(), -1);
    QCOMPARE(appearance.darkCodeBlockTheme(), QStringLiteral("github"));  // the preview still gets it
  }

  // ---- Components pane ----

  void tableRowsAndInfoCells() {
    // One imported file plus the recommended row makes two rows, with the recommended row first.
    writeFile(QDir(documents()).filePath("small.gguf"), QByteArray(2048, 'x'));
    ModelManager manager;
    LocalModelTable table;
    table.setModelManager(&manager);
    QCOMPARE(table.rowCount(), 2);

    const QModelIndex recommended = table.index(0);
    QCOMPARE(recommended.data(LocalModelTable::SectionRole).toString(), QStringLiteral("Recommended"));
    QCOMPARE(recommended.data(LocalModelTable::NameRole).toString(), QStringLiteral("Llama 3.2 3B Instruct"));
    QCOMPARE(recommended.data(LocalModelTable::InfoTextRole).toString(), QStringLiteral("2.02GB"));
    QCOMPARE(recommended.data(LocalModelTable::InfoKindRole).toInt(), int(LocalModelTable::Link));
    // The recommended row links under the hub base URL taken from the environment.
    QCOMPARE(recommended.data(LocalModelTable::LinkRole).toUrl(),
             QUrl(m_hub->url().toString() + "/chatnivolt/Llama-3.2-3B-Instruct-Q4_K_M-GGUF"));

    const QModelIndex imported = table.index(1);
    QCOMPARE(imported.data(LocalModelTable::SectionRole).toString(), QStringLiteral("Imported"));
    QCOMPARE(imported.data(LocalModelTable::NameRole).toString(), QStringLiteral("small"));
    QCOMPARE(imported.data(LocalModelTable::InfoKindRole).toInt(), int(LocalModelTable::OnDisk));
    QCOMPARE(imported.data(LocalModelTable::InfoTextRole).toString(),
             *manager.availableModels().first().sizeInfo + " on disk");
    QFile::remove(QDir(documents()).filePath("small.gguf"));
  }

  // Row 0 is the recommended row, and rows 1 to 3 are the three imported files.
  void rowsAreSelectedSeveralAtOnce() {
    for (const char* name : {"a.gguf", "b.gguf", "c.gguf"}) writeFile(QDir(documents()).filePath(name));
    ModelManager manager;
    LocalModelTable table;
    table.setModelManager(&manager);
    QVERIFY(!table.hasSelection());
    auto idAt = [&](int row) { return table.modelAt(row).id; };
    // A plain select replaces the selection.
    table.select(1);
    QCOMPARE(table.selectedModels(), QSet<QString>{idAt(1)});
    // Ctrl adds a row that is not selected and removes one that is.
    table.select(3, Qt::ControlModifier);
    QCOMPARE(table.selectedModels(), (QSet<QString>{idAt(1), idAt(3)}));
    table.select(1, Qt::ControlModifier);
    QCOMPARE(table.selectedModels(), QSet<QString>{idAt(3)});
    // Row 1 was clicked last even though it was deselected, so Shift+row 3 selects rows 1 to 3 in
    // place of the current selection.
    table.select(3, Qt::ShiftModifier);  // from the row clicked last
    QCOMPARE(table.selectedModels(), (QSet<QString>{idAt(1), idAt(2), idAt(3)}));
    QVERIFY(table.index(2).data(LocalModelTable::SelectedRole).toBool());
    for (const char* name : {"a.gguf", "b.gguf", "c.gguf"}) QFile::remove(QDir(documents()).filePath(name));
  }

  // For a folder that cannot be removed, the printed line is the whole message; for other failures
  // a reason follows the prefix.
  void deleteSelected_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("printed");  // empty: nothing
    QTest::newRow("plain file") << "file" << QString();
    QTest::newRow("folder model") << "folder" << QString();
    QTest::newRow("recommended row") << "recommended" << QString();
    QTest::newRow("file already gone") << "vanished" << QString();
    QTest::newRow("symbolic link") << "link" << QString();
    QTest::newRow("dangling symbolic link") << "dangling" << QString();
    QTest::newRow("file that cannot be removed") << "stuck file"
                                                 << "Error deleting local model: ";
    QTest::newRow("folder that cannot be removed")
        << "stuck folder"
        << "Error deleting local model: The folder “victim.mlpackage” couldn’t be removed.";
  }
  // Each run selects a victim and, with Ctrl, a bystander file; the recommended run selects only
  // row 0. Then deleteSelectedModels is called.
  void deleteSelected() {
    QFETCH(QString, kind);
    QFETCH(QString, printed);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target.gguf");
    writeFile(target);
    const bool folder = kind == "folder" || kind == "stuck folder";
    const QString path = QDir(documents()).filePath(folder ? "victim.mlpackage" : "victim.gguf");
    const QString bystander = QDir(documents()).filePath("bystander.gguf");
    writeFile(bystander);
    if (kind == "link" || kind == "dangling") {
      // The link sits in Documents and points either to a real file elsewhere or to one that does
      // not exist.
      QVERIFY(QFile::link(kind == "link" ? target : elsewhere.filePath("missing.gguf"), path));
    } else if (folder) {
      // A folder model with nested data and a manifest, so removing it has to recurse.
      QVERIFY(QDir().mkpath(path + "/Data/weights"));
      writeFile(path + "/Data/weights/weight.bin");
      writeFile(path + "/Manifest.json");
    } else {
      writeFile(path);
    }
    const bool stuck = kind.startsWith("stuck");
    // What cannot be removed: a file marked immutable (root is not held back
    // by permissions), else a folder without write permission.
    const QString pinned = kind == "stuck folder" ? path + "/Manifest.json" : path;
    // Without root a lone file is held only by a read-only Documents, which would hold the bystander too.
    if (kind == "stuck file" && geteuid() != 0) QSKIP("only root can pin a single file");
    if (stuck && !pin(pinned, true)) QSKIP("no way to make a file that cannot be removed here");
    // Unpins on any early return, so init can empty Documents before the next test.
    auto unpin = qScopeGuard([&] {
      if (stuck) pin(pinned, false);
    });

    ModelManager manager;
    LocalModelTable table;
    table.setModelManager(&manager);
    // The recommended row plus victim and bystander.
    QCOMPARE(table.rowCount(), 3);
    table.select(kind == "recommended" ? 0 : rowNamed(table, "victim"));
    if (kind != "recommended") table.select(rowNamed(table, "bystander"), Qt::ControlModifier);
    // The file goes after the table was built, so deleting has to cope with it being missing.
    if (kind == "vanished") QFile::remove(path);

    QSignalSpy rescanned(&manager, &ModelManager::availableModelsChanged);
    StdoutCapture out;
    table.deleteSelectedModels();
    const QStringList lines = out.lines();
    out.restore();

    if (printed.isEmpty()) {
      QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines.first().startsWith(printed), qPrintable(lines.first()));
      QVERIFY(lines.first().size() > printed.size() || kind == "stuck folder");  // the reason follows
    }
    // The manager rescans even when a removal failed.
    QVERIFY(rescanned.count() > 0);
    const QFileInfo victim(path);
    const bool kept = kind == "recommended" || stuck;
    // exists() is false for a dangling link, so isSymLink is also checked.
    QCOMPARE(victim.exists() || victim.isSymLink(), kept);
    QVERIFY(QFile::exists(target));                             // a link's target stays
    QCOMPARE(QFile::exists(bystander), kind == "recommended");  // the other selected file goes all the same
    QCOMPARE(rowNamed(table, "victim") >= 0, kept);
    // The guard is dismissed and the file unpinned here, before cleanup removes it.
    unpin.dismiss();
    if (stuck) pin(pinned, false);
    folder ? void(QDir(path).removeRecursively()) : void(QFile::remove(path));
    QFile::remove(bystander);
  }

  void importPicked_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("printed");
    QTest::newRow("a GGUF file") << "model.gguf"
                                 << "";
    QTest::newRow("not a GGUF file")
        << "notes.txt"
        << "Import failed: The file “notes.txt” couldn’t be opened because it isn’t in the correct format.";
    QTest::newRow("no such file")
        << "gone.gguf"
        << "Import failed: The file “gone.gguf” couldn’t be opened because there is no such file.";
    QTest::newRow("a folder named like a model")
        << "folder.gguf"
        << "Import failed: The file “folder.gguf” couldn’t be opened because it isn’t in the correct format.";
  }
  void importPicked() {
    QFETCH(QString, picked);
    QFETCH(QString, printed);
    QTemporaryDir source;
    const QString path = source.filePath(picked);
    // gone.gguf is never created, and folder.gguf is a folder, not a file.
    if (picked == "folder.gguf")
      QDir().mkpath(path);
    else if (picked != "gone.gguf")
      writeFile(path);

    ModelManager manager;
    LocalModelTable table;
    table.setModelManager(&manager);
    QSignalSpy finished(&manager, &ModelManager::importFinished);
    StdoutCapture out;
    table.importPicked({QUrl::fromLocalFile(path)});
    if (printed.isEmpty()) QVERIFY(finished.wait(20000));  // copied on a worker
    const QStringList lines = out.lines();
    out.restore();

    // Failures print their line without the worker finishing, so the output is read at once.
    QCOMPARE(lines, printed.isEmpty() ? QStringList() : QStringList{printed});
    const QString copy = QDir(documents()).filePath(picked);
    QCOMPARE(QFileInfo(copy).isFile(), printed.isEmpty());
    // The row number is above 0 because row 0 is always the recommended row.
    QCOMPARE(rowNamed(table, QFileInfo(picked).completeBaseName()) > 0, printed.isEmpty());
    QFile::remove(copy);
  }

  // An import whose name already exists in Documents prints why, keeps the old file and still
  // rescans.
  void importOfANameAlreadyThereStillRescans() {
    QTemporaryDir source;
    writeFile(source.filePath("same.gguf"), "new");
    writeFile(QDir(documents()).filePath("same.gguf"), "old");
    ModelManager manager;
    LocalModelTable table;
    table.setModelManager(&manager);
    QSignalSpy rescanned(&manager, &ModelManager::availableModelsChanged);
    QSignalSpy finished(&manager, &ModelManager::importFinished);
    StdoutCapture out;
    table.importPicked({QUrl::fromLocalFile(source.filePath("same.gguf"))});
    QVERIFY(finished.wait(20000));
    const QStringList lines = out.lines();
    out.restore();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains("an item with the same name already exists"));
    QVERIFY(rescanned.count() > 0);
    QFile kept(QDir(documents()).filePath("same.gguf"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The contents are still the old ones, so the copy did not overwrite the file.
    QCOMPARE(kept.readAll(), QByteArray("old"));
    kept.remove();
  }
};

QTEST_GUILESS_MAIN(SettingsModelsTest)
#include "tst_settings_models.moc"
