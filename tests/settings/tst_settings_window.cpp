// The settings window against a scripted server, driven like a person does:
// real key and mouse events through the X server, results read back from the
// Secret Service, the defaults store and the Documents folder.
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "ScriptedHttpServer.h"
#include "SettingsHost.h"
#include "TestSupport.h"
#include "conversation/ConversationViewModel.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "settings/AppearanceSettingsModel.h"

namespace {
// Runs the xdotool command-line tool synchronously, so each key or mouse event goes through the X
// server as a person's would; QProcess::execute blocks until xdotool exits.
void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }

void clickAt(const QPointF& global) {
  // The --sync flag makes xdotool wait until the pointer has reached the point before it sends the
  // button-1 click, so the click cannot land where the pointer was before.
  xdotool({"mousemove", "--sync", QString::number(qRound(global.x())), QString::number(qRound(global.y())),
           "click", "1"});
}

void click(QQuickItem* item) {
  // If the item is null, QVERIFY records the failure and returns from this helper only; the
  // calling test carries on after that.
  QVERIFY(item);
  // Clicks the item's centre, converted to global screen coordinates because xdotool works in
  // screen pixels, not scene pixels.
  clickAt(item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)));
}

// Types with a 25 ms delay between keys, so the field receives a burst of separate keystrokes
// rather than a single paste.
void typeText(const QString& text) { xdotool({"type", "--delay", "25", text}); }
void pressKeys(const QString& keys) { xdotool({"key", keys}); }

QString lookUpKeyItem() {
  QProcess tool;
  // Asks secret-tool for the secret stored under the attributes server = bundle identifier and
  // user = apiKey; the output is empty when no such item exists.
  tool.start("secret-tool", {"lookup", "server", Bundle::main().bundleIdentifier(), "user", "apiKey"});
  // Waits up to 10 s for secret-tool to finish; whatever it printed by then is returned, which may
  // be empty.
  tool.waitForFinished(10000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// The delegate of a combo box's open list at `index`, when it is fully shown.
QQuickItem* shownEntry(QQuickItem* comboBox, int index) {
  // The popup and its list view are reached through QML properties, because the combo box is a QML
  // item with no C++ type available here.
  auto* popup = comboBox->property("popup").value<QObject*>();
  auto* list = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
  if (!list) return nullptr;
  QQuickItem* entry = nullptr;
  // itemAtIndex returns null for an index that has no delegate created, for example one scrolled
  // far out of the list.
  QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
  if (!entry) return nullptr;
  const QRectF inList = entry->mapRectToItem(list, QRectF(0, 0, entry->width(), entry->height()));
  // Keeps the entry only when its whole rectangle, mapped into the list, lies inside the list's
  // bounds, so a half-visible entry is never clicked.
  return QRectF(0, 0, list->width(), list->height()).contains(inList) ? entry : nullptr;
}

// Opens a combo box and clicks its entry `index`, which must be on screen.
void pick(QQuickItem* comboBox, int index) {
  click(comboBox);
  // Waits for the popup's opened state, so the list has finished its opening transition before
  // entries are measured.
  QTRY_VERIFY(comboBox->property("popup").value<QObject*>()->property("opened").toBool());
  QQuickItem* entry = nullptr;
  // Retries until the entry is fully shown; the assignment inside the condition keeps the last
  // entry that was found.
  QTRY_VERIFY((entry = shownEntry(comboBox, index)));
  click(entry);
  // Waits for the popup to be hidden, so the next test does not start while the list is still
  // closing.
  QTRY_VERIFY(!comboBox->property("popup").value<QObject*>()->property("visible").toBool());
}
}  // namespace

// Qt Test runs these private slots in declaration order, and they share one window, one server and
// one defaults store, so each test starts from the state the previous ones left behind.
class SettingsWindowTest : public QObject {
  Q_OBJECT

  ScriptedHttpServer m_server;
  // A pointer, so the host is built in initTestCase only after the server URLs are in the
  // environment, and is destroyed in cleanupTestCase.
  std::unique_ptr<SettingsHost> m_host;

  template <typename T = QQuickItem>
  T* item(const QString& name) {
    // Returns null when no item with that name exists yet; the tests wrap such lookups in QTRY_*
    // macros so they can wait for the item to appear.
    return m_host->find<T>(name);
  }
  int modelListRequests() const {
    int n = 0;
    // Each match adds a bool, which converts to 1, so n counts every models-list request recorded
    // since the server started.
    for (const RecordedRequest& r : m_server.requests()) n += r.target == "/v1/models?llm=1";
    return n;
  }
  // Sends a prompt as the panel does; the model its request names.
  QString modelOfNextPrompt() {
    // The static counter gives every prompt distinct text, so its request can be told apart from
    // the requests recorded earlier; the first call sends "prompt 1".
    static int sent = 0;
    const QString prompt = QStringLiteral("prompt %1").arg(++sent);
    // Goes through the app delegate's conversation model, so the request is built with the model
    // the app would really use.
    m_host->app().delegate().conversationModel().sendPrompt(prompt);
    QJsonObject body;
    const bool arrived = QTest::qWaitFor(
        [&] {
          for (const RecordedRequest& r : m_server.requests())
            if (r.path() == "/v1/chat/completions" && r.body.contains(prompt.toUtf8()))
              body = QJsonDocument::fromJson(r.body).object();
          return !body.isEmpty();
        },
        10000);
    // On a 10 s timeout, returns text that cannot be a model id, so the caller's QCOMPARE shows a
    // readable mismatch.
    return arrived ? body.value("model").toString() : QStringLiteral("(no request)");
  }

 private slots:
  void initTestCase() {
    // Five ids are served; pickerOffersTheFilteredList expects gpt-4o, llama-local and Whisper-1,
    // so two of these five are filtered out.
    m_server.on("GET", "/v1/models?llm=1",
                ScriptedResponse::json(
                    R"({"object":"list","data":[{"id":"gpt-4o","object":"model"},)"
                    R"({"id":"dall-e-3","object":"model"},{"id":"llama-local","object":"model"},)"
                    R"({"id":"whisper-1","object":"model"},{"id":"Whisper-1","object":"model"}]})"));
    // The chat reply is a stream that ends at once, which is enough for the test to record the
    // request body.
    m_server.on("POST", "/v1/chat/completions", ScriptedResponse::events({"data: [DONE]\n\n"}));
    // Any request that is not scripted gets a 404 with an empty JSON object; this includes the
    // speech-model file listings, which are counted only as requests.
    m_server.setHandler([](const RecordedRequest&) { return ScriptedResponse::json("{}", 404); });
    // Both base URLs point at the scripted server, and this must happen before the host is built
    // so the app picks them up.
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", m_server.url().toEncoded());
    qputenv("CHATNIVOLT_HUB_BASE_URL", m_server.url().toEncoded());
    // A key left in the defaults store, which the first test expects to see in the field and then
    // see moved to the keyring.
    Defaults::standard().setString("apiKey", "sk-left-in-defaults");

    m_host = std::make_unique<SettingsHost>();
    QQuickWindow* window = m_host->open();
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Index 0 of settingsTabs is General.
    QCOMPARE(item<QObject>("settingsTabs")->property("currentIndex").toInt(), 0);
    // The General tab's first showing fetched the list once.
    QTRY_COMPARE(modelListRequests(), 1);
  }

  // Relies on the window being active from initTestCase, so xdotool keystrokes reach the field.
  void typingTheKeyStoresItInTheSecretService() {
    auto* field = item("apiKeyField");
    QTRY_COMPARE(field->property("text").toString(), QStringLiteral("sk-left-in-defaults"));
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    // Selects the old key so the typed text replaces it instead of being appended.
    pressKeys("ctrl+a");
    const QString key = QStringLiteral("sk-typed-4c8e21");
    typeText(key);
    QTRY_COMPARE(field->property("text").toString(), key);
    QTRY_COMPARE(lookUpKeyItem(), key);
    QTRY_VERIFY(!Defaults::standard().contains("apiKey"));  // once the keyring took it
    // The burst of keystrokes asks for the list once, after the typing pauses.
    QCOMPARE(modelListRequests(), 1);
    // Within 6 s the paused typing leads to exactly one more fetch; the 500 ms wait that follows
    // checks that no further fetch trails after it.
    QTRY_COMPARE_WITH_TIMEOUT(modelListRequests(), 2, 6000);
    QTest::qWait(500);
    QCOMPARE(modelListRequests(), 2);
  }

  void pickerOffersTheFilteredList() {
    auto* picker = item("serverModelPicker");
    QTRY_COMPARE(picker->property("model").toStringList(),
                 (QStringList{"gpt-4o", "llama-local", "Whisper-1"}));
    // The model prompts go to is not offered: no entry is chosen, yet the
    // picker shows it.
    QCOMPARE(picker->property("currentIndex").toInt(), -1);
    const QString shown = picker->property("displayText").toString();
    QCOMPARE(shown, QStringLiteral("gpt-4o-mini-2024-07-18"));
    // A prompt sent now names the displayed model even though the list does not offer it.
    QCOMPARE(modelOfNextPrompt(), shown);
  }

  void pickingAModelStoresIt() {
    auto* picker = item("serverModelPicker");
    // Index 1 of the filtered list gpt-4o, llama-local, Whisper-1 is llama-local.
    pick(picker, 1);
    QTRY_COMPARE(picker->property("currentIndex").toInt(), 1);
    QCOMPARE(picker->property("displayText").toString(), QStringLiteral("llama-local"));
    QCOMPARE(modelOfNextPrompt(), QStringLiteral("llama-local"));
    const QJsonObject active =
        QJsonDocument::fromJson(Defaults::standard().data("active_nivolt_model").value_or(QByteArray()))
            .object();
    QCOMPARE(active.value("id").toString(), QStringLiteral("llama-local"));
    // The default of true makes a missing isAssistant key fail the check, not pass it.
    QCOMPARE(active.value("isAssistant").toBool(true), false);
    QCOMPARE(Defaults::standard().string("externalModel"), QStringLiteral("llama-local"));
  }

  void reopeningTheWindowRefreshesTheList() {
    const int before = modelListRequests();
    // Hiding and showing the same window counts as a new showing and must fetch the list again.
    m_host->window()->hide();
    QTest::qWait(100);
    m_host->window()->show();
    QTRY_COMPARE(modelListRequests(), before + 1);
    // Reactivates the window so later xdotool input reaches it.
    m_host->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_host->window()));
  }

  void darkSwitchesTheThemePickerToTheDarkList() {
    click(item("appearanceTab"));
    auto* picker = item("themePicker");
    QTRY_VERIFY(picker->isVisible());
    // In light mode the theme picker lists the light themes, whose count is compared against the
    // model.
    QCOMPARE(picker->property("count").toInt(), AppearanceSettingsModel::lightThemes().size());
    click(item("appearance_dark"));
    QTRY_COMPARE(Defaults::standard().string("appearance"), QStringLiteral("dark"));
    QTRY_COMPARE(picker->property("count").toInt(), AppearanceSettingsModel::darkThemes().size());

    // Choose an entry of the dark list that the open list shows.
    const int current = picker->property("currentIndex").toInt();
    // The initially selected dark theme is expected to be monokai-sublime.
    QCOMPARE(current, AppearanceSettingsModel::darkThemes().indexOf("monokai-sublime"));
    click(picker);
    QTRY_VERIFY(picker->property("popup").value<QObject*>()->property("opened").toBool());
    int chosen = -1;
    // Searches the next five entries after the current one for the first that is fully shown; for
    // example, with current 7, indexes 8 to 12 are tried. The chosen theme therefore differs from
    // the current one.
    for (int i = current + 1; i < current + 6 && chosen < 0; ++i)
      if (shownEntry(picker, i)) chosen = i;
    QVERIFY(chosen > 0);
    click(shownEntry(picker, chosen));
    QTRY_COMPARE(Defaults::standard().string("darkCodeBlockTheme"),
                 AppearanceSettingsModel::darkThemes().at(chosen));
    // Picking in dark mode writes only the dark theme key and leaves the light key unset.
    QVERIFY(!Defaults::standard().contains("lightCodeBlockTheme"));
  }

  // Each showing of the Components pane, by a tab change or by the window
  // opening again, lists the speech models anew.
  void componentsRefreshesSpeechModelsEachTimeShown() {
    // Counts requests whose path looks like /api/models/<something>/files, which is how the
    // Components pane lists speech models.
    const auto listings = [this] {
      int n = 0;
      for (const RecordedRequest& r : m_server.requests())
        n += r.path().startsWith("/api/models/") && r.path().endsWith("/files");
      return n;
    };
    const int before = listings();
    click(item("componentsTab"));
    QTRY_COMPARE(listings(), before + 1);
    click(item("generalTab"));
    QTRY_VERIFY(item("generalPane")->isVisible());
    // Switching to General must not list anything, so the count stays at one more than before.
    QCOMPARE(listings(), before + 1);
    click(item("componentsTab"));
    QTRY_COMPARE(listings(), before + 2);
    m_host->window()->hide();
    // Waits until the window is no longer exposed, so the show that follows is a real new showing.
    QTRY_VERIFY(!m_host->window()->isExposed());
    m_host->window()->show();
    // Opened again, the window starts afresh with General in front; Components refreshes when shown.
    m_host->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_host->window()));
    // The null check comes first because the panes may be rebuilt when the window shows again.
    QTRY_VERIFY(item("generalPane") && item("generalPane")->isVisible());
    QCOMPARE(listings(), before + 2);
    click(item("componentsTab"));
    QTRY_COMPARE(listings(), before + 3);
  }

  // A hot key's problem shows in red under its row; the rows below stay where
  // they were, and the text goes when the problem does.
  void hotKeyProblemKeepsTheRowsInPlace() {
    click(item("generalTab"));
    QTRY_VERIFY(item("generalPane")->isVisible());
    QList<QQuickItem*> fields;
    // A depth-first walk over the form's item tree collects every item named recorderField.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (i->objectName() == QLatin1String("recorderField")) fields << i;
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(item("generalForm"));
    QCOMPARE(fields.size(), 2);
    // The hot-key field higher on the scene is treated as the first row.
    QQuickItem* first = fields[0]->mapToScene({}).y() < fields[1]->mapToScene({}).y() ? fields[0] : fields[1];
    QQuickItem* second = first == fields[0] ? fields[1] : fields[0];
    QQuickItem* recorder = first;
    while (recorder && !recorder->property("problemText").isValid()) recorder = recorder->parentItem();
    QVERIFY(recorder);
    auto* dock = item("hideDockSwitch");
    const auto sceneY = [](QQuickItem* i) { return i->mapToScene(QPointF(0, 0)).y(); };
    const qreal secondY = sceneY(second), dockY = sceneY(dock), firstY = sceneY(first);

    click(first);
    QTRY_VERIFY(first->property("highlighted").toBool());
    // The spy is created before the keypress, so frame swaps after it can be waited on.
    QSignalSpy frames(m_host->window(), &QQuickWindow::frameSwapped);
    // A bare "j" without a modifier is what provokes the problem text checked next.
    pressKeys("j");
    QTRY_COMPARE(recorder->property("problemText").toString(),
                 QStringLiteral("Press the key together with Ctrl, Alt or Super."));
    // Once a frame with the text is on screen, nothing has moved.
    frames.clear();
    // Clearing and then waiting ensures the positions are read after a frame that already shows
    // the text, not from stale layout.
    QVERIFY(frames.wait());
    QCOMPARE(sceneY(first), firstY);
    QCOMPARE(sceneY(second), secondY);
    QCOMPARE(sceneY(dock), dockY);
    auto* problem = item("panelKeyProblem");
    QVERIFY(problem);
    QCOMPARE(problem->property("text").toString(), recorder->property("problemText").toString());
    QVERIFY(problem->isVisible());
    const QRectF shown = problem->mapRectToScene(QRectF(0, 0, problem->width(), problem->height()));
    // The message must fit in the gap between the first field's bottom and the second field's top,
    // so showing it moves no rows.
    QVERIFY2(shown.top() >= firstY + first->height() && shown.bottom() <= secondY,
             "the text lies between its row and the next");
    QVERIFY(!problem->property("truncated").toBool());

    pressKeys("Escape");
    QTRY_VERIFY(!first->property("highlighted").toBool());
    QTRY_COMPARE(problem->property("text").toString(), QString());
    frames.clear();
    QVERIFY(frames.wait());
    // Only the dock switch is checked again here, as the lowest of the three rows measured.
    QCOMPARE(sceneY(dock), dockY);
  }

  // A store that cannot be written is said in the window, under the panes.
  void storeWriteFailureIsShown() {
    auto* line = item("storeWriteError");
    QVERIFY(!line->isVisible());
    const QString message = QStringLiteral("Settings could not be saved to “x”: the disk is full.");
    // Emits the store's failure signal directly, without a real failed write, to drive the
    // window's error line.
    emit Defaults::standard().writeFailed(message);
    QTRY_VERIFY(line->isVisible());
    QCOMPARE(line->property("text").toString(), message);
  }

  void importAndDeleteAModelFile() {
    QTemporaryDir source;
    // Builds a small GGUF file in a temporary folder; an empty path means creation failed.
    const QString model = TestSupport::makeTinyGguf(source.path(), "imported-tiny.gguf");
    QVERIFY(!model.isEmpty());
    click(item("componentsTab"));
    auto* remove = item("deleteButton");
    QTRY_VERIFY(remove->isVisible());
    // With no row selected, Delete is disabled.
    QVERIFY(!remove->isEnabled());

    click(item("importButton"));
    QTRY_VERIFY(item<QObject>("modelPicker")->property("visible").toBool());
    // The waits give the file dialog time to take focus; ctrl+l is pressed before the full path is
    // typed and Return accepts it.
    QTest::qWait(300);
    pressKeys("ctrl+l");
    QTest::qWait(200);
    typeText(model);
    pressKeys("Return");

    // Importing copies the file into the Documents folder under the same file name.
    const QString copy =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/imported-tiny.gguf";
    QTRY_VERIFY(QFile::exists(copy));
    QQuickItem* row = nullptr;
    // The row is named after the file's base name, without the .gguf suffix.
    QTRY_VERIFY((row = item("modelRow_imported-tiny")));
    QCOMPARE(row->property("section").toString(), QStringLiteral("Imported"));
    QVERIFY(row->property("infoText").toString().endsWith(" on disk"));

    click(row);
    QTRY_VERIFY(remove->isEnabled());
    click(remove);
    QTRY_VERIFY(!QFile::exists(copy));
    QTRY_VERIFY(!item("modelRow_imported-tiny"));
    // Deleting removes only the copy in Documents; the source file stays.
    QVERIFY(QFile::exists(model));
  }

  // The preview's code block: its panel lies within the preview, and a click
  // on Copy puts exactly its code on the clipboard and says so.
  void previewCopiesItsCode() {
    click(item("appearanceTab"));
    auto* disclosure = item("previewDisclosure");
    QTRY_VERIFY(disclosure->isVisible());
    // The preview is expanded only when it is folded, since clicking the toggle otherwise would
    // fold it.
    if (!disclosure->property("expanded").toBool()) click(m_host->find<QQuickItem>("disclosureToggle"));
    auto* preview = item("markdownPreview");
    QTRY_VERIFY(preview->isVisible() && preview->property("rendered").toBool());
    QQuickItem* panel = nullptr;
    QTRY_VERIFY((panel = item("codePanel")) && panel->height() > 0);
    // The code panel reaches past its lines; the preview keeps room for it.
    const auto panelInside = [&] {
      const QRectF shown = panel->mapRectToItem(disclosure, QRectF(0, 0, panel->width(), panel->height()));
      // Half a pixel of slack on each side allows for fractional rounding when the rectangle is
      // mapped.
      return QRectF(0, 0, disclosure->width(), disclosure->height())
          .adjusted(-0.5, -0.5, 0.5, 0.5)
          .contains(shown);
    };
    QTRY_VERIFY2(panelInside(), "the code panel lies within the preview's frame");

    // Scrolled into view, as a person would before clicking.
    auto* pane = item("appearancePane");
    auto* flick = pane->property("contentItem").value<QQuickItem*>();
    // Scrolls to the bottom: contentY = max(0, contentHeight − height), so content 900 high in a
    // 600 view gives 300, and content shorter than the view gives 0.
    flick->setProperty("contentY", qMax(0.0, flick->property("contentHeight").toReal() - flick->height()));
    // The clipboard is cleared so text left from earlier cannot satisfy the comparison below.
    QGuiApplication::clipboard()->clear();
    auto* copy = item("copyCodeButton");
    QTRY_VERIFY(copy && copy->isVisible());
    click(copy);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("# This is a comment\ndef function():\n    return \"Here's a string\"\n\n"
                                "squares = [x**2 for x in range(5)]"));
    QTRY_COMPARE(copy->property("text").toString(), QStringLiteral("Copied"));
  }

  // Each opening builds the window afresh: General in front, the preview folded.
  void reopeningStartsAfresh() {
    click(item("appearanceTab"));
    // Index 1 of settingsTabs is Appearance.
    QTRY_COMPARE(item<QObject>("settingsTabs")->property("currentIndex").toInt(), 1);
    auto* disclosure = item("previewDisclosure");
    if (!disclosure->property("expanded").toBool()) click(m_host->find<QQuickItem>("disclosureToggle"));
    QTRY_VERIFY(disclosure->property("expanded").toBool());
    // Unlike hide, close followed by open must rebuild the window, which resets the tab and the
    // fold.
    m_host->window()->close();
    QTRY_VERIFY(!m_host->window()->isVisible());
    QVERIFY(m_host->open());
    m_host->window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_host->window()));
    QTRY_COMPARE(item<QObject>("settingsTabs")->property("currentIndex").toInt(), 0);
    click(item("appearanceTab"));
    QTRY_VERIFY(item("previewDisclosure")->isVisible());
    QCOMPARE(item("previewDisclosure")->property("expanded").toBool(), false);
    // Returns to General, which sizeLimits expects to find showing.
    click(item("generalTab"));
  }

  // The window cannot be made smaller than its rows; a wide window keeps the
  // form at a readable width in the middle.
  void sizeLimits() {
    QQuickWindow* window = m_host->window();
    auto* form = item("generalForm");
    QTRY_VERIFY(form && form->isVisible());
    QVERIFY(window->minimumWidth() >= form->implicitWidth());
    QVERIFY(window->minimumHeight() >= 200);
    // The minimum height must stay below the current height, so the window can still be made
    // smaller.
    QVERIFY(window->minimumHeight() < window->height());
    window->resize(1200, window->height());
    QTRY_COMPARE(window->width(), 1200);
    const auto formCentre = [&] { return form->mapToScene(QPointF(form->width() / 2, 0)).x(); };
    // With the window 1200 wide, the form's centre must lie within 20 px of x = 600.
    QTRY_VERIFY2(qAbs(formCentre() - window->width() / 2.0) < 20, qPrintable(QString::number(formCentre())));
    QVERIFY(form->width() <= 600);
    window->resize(window->minimumSize());
    // At the smallest, every row's controls still show whole, inside the
    // pane's margin.
    QTRY_COMPARE(window->width(), window->minimumWidth());
    QList<QQuickItem*> controls;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      // Seven names must match nine items, so some names occur more than once, as recorderField
      // does in the two hot-key rows.
      static const QStringList names{"apiKeyField",        "serverModelPicker", "recorderField",
                                     "recorderClear",      "hideDockSwitch",    "loginSwitch",
                                     "clearIntervalPicker"};
      if (names.contains(i->objectName())) controls << i;
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(form);
    QCOMPARE(controls.size(), 9);
    QTRY_VERIFY(form->width() <= window->width());
    for (QQuickItem* control : controls) {
      const QRectF shown = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
      // Each control must sit at least 20 px from both window edges, and on failure the message
      // gives its right edge.
      QVERIFY2(
          shown.left() >= 20 && shown.right() <= window->width() - 20,
          qPrintable(control->objectName() + QStringLiteral(" ends at ") + QString::number(shown.right()) +
                     QStringLiteral(" of ") + QString::number(window->width())));
    }
  }

  QQuickItem* menuTitle(const QString& text) {
    QQuickItem* title = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      // Matches menu bar titles by their text; if several match, the last one visited is returned.
      if (i->inherits("QQuickMenuBarItem") && i->property("text").toString() == text) title = i;
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    walk(m_host->window()->contentItem());
    return title;
  }

  // Escape closes a menu of the menu bar and leaves no title lit.
  void menuTitleUnlitAfterEscape() {
    QQuickItem* title = menuTitle(QStringLiteral("ChatNivolt"));
    QVERIFY(title);
    click(title);
    QObject* menu = title->property("menu").value<QObject*>();
    QTRY_VERIFY(menu->property("opened").toBool());
    // Escape with the pointer still on the title, then the pointer leaves.
    pressKeys("Escape");
    QTRY_VERIFY(!menu->property("visible").toBool());
    // Moves the pointer well away from the menu bar, so a title can lose its hover highlight.
    xdotool({"mousemove", "--sync", "5", "700"});
    QTRY_VERIFY(!title->property("highlighted").toBool());
  }

  // After Escape closed a menu with the pointer on its title, one click on a
  // title opens its menu, and the menu stays open.
  void menuOpensWithOneClickAfterEscape_data() {
    QTest::addColumn<QString>("next");
    // One row reopens the same title after Escape and the other opens a different one.
    QTest::newRow("the same title") << "File";
    QTest::newRow("another title") << "ChatNivolt";
  }
  void menuOpensWithOneClickAfterEscape() {
    QFETCH(QString, next);
    QQuickItem* file = menuTitle(QStringLiteral("File"));
    QQuickItem* title = menuTitle(next);
    QVERIFY(file && title);
    click(file);
    QObject* fileMenu = file->property("menu").value<QObject*>();
    QTRY_VERIFY(fileMenu->property("opened").toBool());
    pressKeys("Escape");
    QTRY_VERIFY(!fileMenu->property("visible").toBool());
    click(title);
    QObject* menu = title->property("menu").value<QObject*>();
    QTRY_VERIFY(menu->property("opened").toBool());
    // Waits 300 ms to catch a menu that opens and then closes again straight after the click.
    QTest::qWait(300);
    QVERIFY2(menu->property("visible").toBool(), "the menu stays open");
    pressKeys("Escape");
    QTRY_VERIFY(!menu->property("visible").toBool());
    // Moves the pointer away so the next row does not start with a title under the pointer.
    xdotool({"mousemove", "--sync", "5", "700"});
  }

  // Destroys the host while QApplication still exists and before Qt Test finishes.
  void cleanupTestCase() { m_host.reset(); }
};

int main(int argc, char* argv[]) {
  // Called before QApplication is constructed, since it prepares the application.
  SettingsHost::prepareApplication();
  QApplication app(argc, argv);
  // The app keeps running when reopeningStartsAfresh closes the only window.
  QApplication::setQuitOnLastWindowClosed(false);
  SettingsWindowTest test;
  // Runs every private slot in declaration order on this single test object.
  return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_window.moc"
