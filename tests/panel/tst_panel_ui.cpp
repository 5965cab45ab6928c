// The panel as a user meets it: real key events into the window, the real
// conversation against a scripted server, and what shows on screen.
#include <QElapsedTimer>
#include <QFile>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include "PanelUiSupport.h"
#include "ScriptedHttpServer.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/CaretBlink.h"
#include "panel/ChatViewModel.h"
#include "panel/FloatingPanel.h"
#include "platform/Defaults.h"
#include "themes/ThemingEngine.h"

class PanelUiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedNivolt> m_nivolt;
  QQmlEngine m_engine;

  // The answer as the reader sees it, without Markdown marks.
  static QString shownText(QQuickItem* answer) {
    QQuickItem* text = itemNamed(answer, "markdownText");
    QString plain;
    QMetaObject::invokeMethod(text, "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0),
                              Q_ARG(int, text->property("length").toInt()));
    return plain;
  }

  // Qt Quick Controls' QML modules, megabytes resident once imported.
  static bool controlsLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/QtQuick/Controls/");
  }

  QQuickItem* field(FloatingPanel& panel) {
    return itemNamed(itemNamed(panel.chatView(), "serverCard"), "mainField");
  }

  // Asks, and waits until the answer is in and drawn.
  void ask(FloatingPanel& panel, ConversationViewModel& conversation, const char* prompt) {
    typeInto(&panel, prompt);
    QTest::keyClick(&panel, Qt::Key_Return);
    QTRY_COMPARE(conversation.state(), ConversationState::loaded);
    QQuickItem* answer = itemNamed(panel.chatView(), "responseView");
    QTRY_VERIFY(answer->isVisible() && shownText(answer).contains("print(1)"));
    QTRY_VERIFY(!itemNamed(itemNamed(panel.chatView(), "serverCard"), "loadingBorder")->isVisible());
  }

  // The alpha the window drew at p, in its own coordinates.
  static int alphaAt(QQuickWindow& window, QPointF p) {
    const QImage shot = window.grabWindow();
    return qAlpha(shot.pixel((p * shot.devicePixelRatio()).toPoint()));
  }

 private slots:
  void initTestCase() {
    m_nivolt = std::make_unique<ScriptedNivolt>(
        QList<QByteArray>{answerEvent("Here is the code:\n\n"), answerEvent("```python\nprint(1)\n```\n"),
                          answerEvent("\n| a | b |\n|---|---|\n| 1 | 2 |\n")},
        250);
  }

  // Type, Return: the loading border while the answer streams, the answer card, no border after.
  void promptStreamsAnswerThenEscapeKeepsIt() {
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QVERIFY(panel.chatView());
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());

    typeInto(&panel, "Show me code");
    QCOMPARE(field(panel)->property("text").toString(), QStringLiteral("Show me code"));
    QQuickItem* border = itemNamed(itemNamed(panel.chatView(), "serverCard"), "loadingBorder");
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    QTest::keyClick(&panel, Qt::Key_Return);

    // The border fades in over 0.35 s: nowhere near full before 0.3 s.
    // A busy machine may end the answer before the fade is seen whole; then it fades out again.
    const auto generating = [&] { return conversation.state() == ConversationState::generating; };
    qreal seen = 0;
    while (border->opacity() < 1 && sinceReturn.elapsed() < 5000 &&
           (sinceReturn.elapsed() < 300 || generating())) {
      const qreal opacity = border->opacity();
      seen = qMax(seen, opacity);
      const qint64 by = sinceReturn.elapsed();
      if (by < 300) QVERIFY2(opacity < 1, qPrintable(QStringLiteral("%1 by %2 ms").arg(opacity).arg(by)));
      QTest::qWait(5);
    }
    QVERIFY2(seen > 0 || border->opacity() > 0, "the loading border shows while the answer streams");
    if (generating()) QCOMPARE(border->opacity(), 1.0);
    QQuickItem* answer = itemNamed(panel.chatView(), "responseView");
    QTRY_VERIFY(answer->isVisible());
    QTRY_COMPARE(conversation.state(), ConversationState::loaded);
    QTRY_VERIFY(!border->isVisible());
    // The answer's last part is rendered in a frame after the stream ended.
    QTRY_VERIFY2(shownText(answer).contains("Here is the code:") && shownText(answer).contains("print(1)"),
                 qPrintable(shownText(answer)));
    const QString shown = shownText(answer);
    QVERIFY(!shown.contains("```"));  // rendered, not shown as source
    // The panel and an answer with a code panel import none of the controls;
    // the menu, the error text and attachments load them when first shown
    // (so this runs before the tests that show those).
    QVERIFY(!controlsLoaded());
    QCOMPARE(field(panel)->property("text").toString(), QString());
    QTRY_VERIFY(field(panel)->hasActiveFocus());

    // Without a compositor the answer card has an edge of its own, as the
    // prompt card does: a light card over a white window would have none.
    if (!panel.compositing()) {
      const QImage shot = panel.grabWindow();
      const QPointF topRight = answer->mapToScene(QPointF(answer->width(), answer->height() / 2));
      const int y = qRound(topRight.y() * shot.devicePixelRatio());
      const int right = qRound(topRight.x() * shot.devicePixelRatio());
      const QColor edge = shot.pixelColor(right - 2, y), inside = shot.pixelColor(right - 8, y);
      QVERIFY2(qAbs(edge.lightness() - inside.lightness()) >= 10,
               qPrintable(QStringLiteral("edge %1, inside %2").arg(edge.name(), inside.name())));
    }

    QTest::keyClick(&panel, Qt::Key_Escape);
    QVERIFY(!panel.isVisible());
    QVERIFY(showPanel(panel));
    QVERIFY(answer->isVisible());
    QCOMPARE(shownText(answer), shown);
  }

  // The caret blinks at the platform's rate from each focus, key or caret
  // move, for a while, and then stays lit: a caret that blinked for ever kept
  // a window that sat idle drawing.
  void caretBlinksAWhile_data() {
    QTest::addColumn<int>("flashTime");
    QTest::addColumn<int>("blinkFor");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<bool>("shownAfter");
    QTest::newRow("blinks, then stays lit") << 40 << 400 << true << true << true;
    QTest::newRow("shorter than a blink: lit") << 200 << 50 << true << false << true;
    QTest::newRow("no flash time: lit, still") << 0 << 400 << true << false << true;
    QTest::newRow("field without the keyboard: none") << 40 << 400 << false << false << false;
  }
  void caretBlinksAWhile() {
    QFETCH(int, flashTime);
    QFETCH(int, blinkFor);
    QFETCH(bool, active);
    QFETCH(bool, blinks);
    QFETCH(bool, shownAfter);
    QStyleHints* hints = QGuiApplication::styleHints();
    const auto restore =
        qScopeGuard([hints, flash = hints->cursorFlashTime()] { hints->setCursorFlashTime(flash); });
    hints->setCursorFlashTime(flashTime);
    CaretBlink caret;
    caret.setBlinkFor(blinkFor);
    QSignalSpy toggles(&caret, &CaretBlink::shownChanged);
    caret.setActive(active);
    toggles.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!caret.blinking(), 10000);
    QCOMPARE(toggles.count() > 0, blinks);
    QCOMPARE(caret.shown(), shownAfter);
    // At rest: nothing more for a few blinks' time.
    toggles.clear();
    QTest::qWait(4 * flashTime);
    QCOMPARE(toggles.count(), 0);
    if (active && blinks) {
      // A key, a caret move: lit, and blinking again.
      caret.restart();
      QVERIFY(caret.shown());
      QVERIFY(caret.blinking());
      QTRY_VERIFY_WITH_TIMEOUT(toggles.count() > 0, 10000);
      // The keyboard goes elsewhere: no caret, no blinking.
      caret.setActive(false);
      QVERIFY(!caret.shown());
      QVERIFY(!caret.blinking());
    }
  }

  // Shown, with an answer, left alone: once the caret has blinked its while,
  // the panel draws no frame at all. Its caret blinked for ever, two frames a
  // second, and under a compositor each of them cost a third of a core.
  void restingPanelDrawsNothing() {
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    ask(panel, conversation, "Show me code");
    auto* caret = field(panel)->findChild<CaretBlink*>();
    QVERIFY2(caret, "the field's caret is one that stops blinking");
    // Its while, shortened to keep the test short.
    caret->setBlinkFor(0);
    QTRY_VERIFY(!caret->blinking());
    QVERIFY(caret->shown());
    QSignalSpy frames(&panel, &QQuickWindow::frameSwapped);
    panel.update();
    QVERIFY(frames.wait());  // what was pending is drawn
    frames.clear();
    // Three blinks' time of the platform's caret.
    QTest::qWait(3 * qMax(500, QGuiApplication::styleHints()->cursorFlashTime()) / 2);
    QCOMPARE(frames.count(), 0);
  }

  // Under a compositor the cards cast their shadow, and only they: it follows
  // them as they come, and a change inside a card (a key typed, the caret)
  // draws its one frame. A shadow cast by the content itself drew all of it
  // again offscreen, blurred it twice and asked for one more frame.
  void shadowUnderACompositor() {
    FakeCompositor compositor;
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QVERIFY(panel.compositing());
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    QQuickItem* promptCard = itemNamed(itemNamed(panel.chatView(), "serverCard"), "panelCard");
    const QRectF prompt = promptCard->mapRectToScene(QRectF(0, 0, promptCard->width(), promptCard->height()));
    // Under the card's bottom edge, and further down, out of the shadow's reach.
    QTRY_VERIFY(alphaAt(panel, {prompt.center().x(), prompt.bottom() + 3}) > 0);
    QCOMPARE(alphaAt(panel, {prompt.center().x(), prompt.bottom() + 20}), 0);

    // A caret that does not blink, so that every frame is a key's.
    QStyleHints* hints = QGuiApplication::styleHints();
    const auto restore =
        qScopeGuard([hints, flash = hints->cursorFlashTime()] { hints->setCursorFlashTime(flash); });
    hints->setCursorFlashTime(0);
    QSignalSpy frames(&panel, &QQuickWindow::frameSwapped);
    panel.update();
    QVERIFY(frames.wait());  // what was pending is drawn
    frames.clear();
    const QString keys = QStringLiteral("abcdefgh");
    for (QChar key : keys) {
      QTest::keyClick(&panel, key.toLatin1());
      QVERIFY(frames.wait());
      QTest::qWait(300);  // a frame asked for after it is drawn by now
    }
    QCOMPARE(field(panel)->property("text").toString(), keys);
    // One frame a key; a few more the window may draw for reasons of its own.
    QVERIFY2(frames.count() <= keys.size() * 3 / 2,
             qPrintable(QStringLiteral("%1 frames for %2 keys").arg(frames.count()).arg(keys.size())));

    // The answer card comes in under the prompt card, shadow and all.
    QTest::keyClick(&panel, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&panel, Qt::Key_Backspace);
    ask(panel, conversation, "Show me code");
    QQuickItem* answer = itemNamed(panel.chatView(), "responseView");
    const QRectF card = answer->mapRectToScene(QRectF(0, 0, answer->width(), answer->height()));
    QTRY_VERIFY(alphaAt(panel, {card.center().x(), card.bottom() + 3}) > 0);
    QCOMPARE(alphaAt(panel, {card.center().x(), card.bottom() + 20}), 0);
  }

  // A 429: the error card with its text, the prompt back in the field, the content shaken.
  void tooManyRequestsShakes() {
    m_nivolt->failWith(429);
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    QQuickItem* holder = itemNamed(panel.chatView(), "shakeHolder");
    qreal widest = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this,
            [&] { widest = qMax(widest, qAbs(holder->property("shakeOffset").toReal())); });
    sampler.start(5);

    typeInto(&panel, "Again");
    QTest::keyClick(&panel, Qt::Key_Return);
    QQuickItem* card = itemNamed(panel.chatView(), "errorCard");
    QTRY_VERIFY(card->isVisible());
    QCOMPARE(
        itemNamed(card, "errorText")->property("text").toString(),
        QStringLiteral("You've sent too many requests. Please try logging in before sending a message."));
    QTRY_COMPARE(field(panel)->property("text").toString(), QStringLiteral("Again"));
    QVERIFY(!itemNamed(panel.chatView(), "responseView")->isVisible());
    QTRY_VERIFY(widest > 5);
    QTRY_VERIFY(qAbs(holder->property("shakeOffset").toReal()) < 0.5);  // back home
    QVERIFY(card->height() >= 20 && card->height() <= 100);
    QVERIFY(Defaults::standard().flag("isChromeDinoUnlocked", false));
    m_nivolt->failWith(0);
  }

  // The quick menu: "Settings..." asks the program for its settings window;
  // Ctrl+N starts a new conversation and hides the answer.
  void quickMenuAndShortcuts() {
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QSignalSpy settings(&panel, &FloatingPanel::settingsRequested);
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    typeInto(&panel, "Hello");
    QTest::keyClick(&panel, Qt::Key_Return);
    QTRY_COMPARE(conversation.state(), ConversationState::loaded);
    QQuickItem* answer = itemNamed(panel.chatView(), "responseView");
    QVERIFY(answer->isVisible());

    QQuickItem* button = itemNamed(itemNamed(panel.chatView(), "serverCard"), "quickMenuButton");
    QTest::mouseClick(&panel, Qt::LeftButton, {}, button->mapToScene(QPointF(12, 12)).toPoint());
    QQuickItem* entry = nullptr;
    QTRY_VERIFY((entry = itemNamed(panel.contentItem(), "menuSettings")) && entry->isVisible());
    QTRY_VERIFY(entry->height() > 0);
    QTest::mouseClick(&panel, Qt::LeftButton, {},
                      entry->mapToScene(QPointF(20, entry->height() / 2)).toPoint());
    QTRY_COMPARE(settings.count(), 1);
    QTRY_VERIFY(!entry->isVisible());
    // The menu has closed and given the keyboard back to the field.
    QTRY_VERIFY(field(panel)->hasActiveFocus());

    // Closed with Escape, the same; the panel stays, and what is typed lands.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, button->mapToScene(QPointF(12, 12)).toPoint());
    QTRY_VERIFY(entry->isVisible());
    QTest::keyClick(&panel, Qt::Key_Escape);
    QTRY_VERIFY(!entry->isVisible());
    QVERIFY(panel.isVisible());
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    typeInto(&panel, "Next");
    QCOMPARE(field(panel)->property("text").toString(), QStringLiteral("Next"));

    QTest::keyClick(&panel, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(!answer->isVisible());
    QCOMPARE(conversation.answerText(), QString());
    QVERIFY(panel.isVisible());
  }

  // The strip appears with an attachment and takes no room without one; the
  // pill names the file in the theme's face at the footnote size and its
  // remove button shows only under the pointer.
  void attachmentStrip() {
    QTemporaryDir dir;
    QFile file(dir.filePath("notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("A note");
    file.close();
    ConversationViewModel conversation;
    ModelManager manager;
    ThemingEngine themes;
    themes.setCurrentTheme(Theme::appleClassic());
    FloatingPanel panel(&m_engine, &themes, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QQuickItem* strip = itemNamed(panel.chatView(), "attachmentStrip");
    QCOMPARE(strip->height(), 0.0);
    auto* chat = panel.chatView()->property("viewModel").value<ChatViewModel*>();
    chat->addAttachment(QUrl::fromLocalFile(file.fileName()));
    QTRY_VERIFY(strip->height() > 0);
    QQuickItem* remove = nullptr;
    QTRY_VERIFY((remove = itemNamed(strip, "removeButton")));
    QTRY_VERIFY(remove->width() > 0);
    QCOMPARE(remove->opacity(), 0.0);
    const QFont name = itemNamed(strip, "attachmentName")->property("font").value<QFont>();
    const ThemedFontGroup group = *Theme::appleClassic().markdownFont;
    QCOMPARE(name.pointSizeF(), group.pointSize(TextStyle::footnote));
    QCOMPARE(name.family(), group.font(MarkdownRole::body).family());
    QQuickItem* pill = remove->parentItem()->parentItem();
    QTest::mouseMove(&panel, pill->mapToScene(QPointF(20, pill->height() / 2)).toPoint());
    QTRY_COMPARE(remove->opacity(), 1.0);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, remove->mapToScene(QPointF(7, 7)).toPoint());
    QTRY_COMPARE(chat->attachments()->count(), 0);
    QTRY_COMPARE(strip->height(), 0.0);
  }

  // Qt Quick Dialogs, a megabyte and a half resident, load only once the file
  // importer is asked for; it opens then, closing it ends the request, and
  // asked for again it opens anew.
  void fileImporterLoadsWhenAsked() {
    const auto dialogsLoaded = [] {
      QFile maps(QStringLiteral("/proc/self/maps"));
      return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6QuickDialogs2");
    };
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QVERIFY(!dialogsLoaded());
    QQuickItem* importer = itemNamed(itemNamed(panel.chatView(), "serverCard"), "fileImporter");
    QQuickItem* input = importer->parentItem();
    for (int asked = 0; asked < 2; ++asked) {
      input->setProperty("showFileImporter", true);
      QTRY_VERIFY(panel.isFileImporterVisible());
      QVERIFY(dialogsLoaded());
      QMetaObject::invokeMethod(importer->property("item").value<QObject*>(), "reject");
      QTRY_VERIFY(!panel.isFileImporterVisible());
      QCOMPARE(input->property("showFileImporter").toBool(), false);
    }
  }
};

PANEL_UI_TEST_MAIN(PanelUiTest)
#include "tst_panel_ui.moc"
