// The panel as a user meets it: real key events into the window, the real
// conversation against a scripted server, and what shows on screen.
#include <QClipboard>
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

  // Shows the panel with the keyboard in its field and, given a prompt, sends
  // it and waits for the answer or the failure. Check QTest::currentTestFailed().
  void showAndAsk(FloatingPanel& panel, ConversationViewModel& conversation, const QString& prompt = {}) {
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    if (prompt.isEmpty()) return;
    typeInto(&panel, prompt);
    QTest::keyClick(&panel, Qt::Key_Return);
    QTRY_VERIFY(conversation.state() == ConversationState::loaded ||
                conversation.state() == ConversationState::error);
  }

  // A press on a text item's first line, dragged across it when `across`.
  static void pressOnFirstLine(QWindow* window, QQuickItem* text, bool across) {
    const qreal y = text->property("topPadding").toReal() + 8;
    const QPoint from = text->mapToScene(QPointF(text->property("leftPadding").toReal() + 2, y)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    if (across) {
      const QPoint to =
          text->mapToScene(QPointF(text->width() - text->property("rightPadding").toReal() - 2, y)).toPoint();
      QTest::mouseMove(window, from + QPoint(12, 0));
      QTest::mouseMove(window, to);
      QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    } else {
      QTest::mouseRelease(window, Qt::LeftButton, {}, from);
    }
  }

  bool sent(const QString& text) const {
    const QList<RecordedRequest> requests = m_nivolt->server().requests();
    return std::any_of(requests.cbegin(), requests.cend(),
                       [&](const RecordedRequest& r) { return r.body.contains(text.toUtf8()); });
  }

  // The contrast of the text drawn on the selection within `area`: the most
  // common colour there is the selection, the text the pixel that stands out most.
  static qreal selectedTextContrast(const QImage& shot, const QRect& area, QColor* selection) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      if (it.value() > counts.value(background)) background = it.key();
    const auto luminance = [](QRgb rgb) {
      const auto linear = [](int c) {
        const qreal v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      };
      return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
    };
    qreal best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      const qreal a = luminance(it.key()), b = luminance(background);
      best = qMax(best, (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05));
    }
    *selection = QColor(background);
    return best;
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
    // The answer's last part is rendered in a frame after the stream ended,
    // and a long part is written over a few frames.
    QObject* markdown = answer->property("markdownView").value<QObject*>();
    QTRY_VERIFY(markdown->property("rendered").toBool());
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
    // Work still settling on a loaded machine may draw a frame or two more;
    // a blinking caret never lets three blinks' time go by without one.
    const int blinks = 3 * qMax(500, QGuiApplication::styleHints()->cursorFlashTime()) / 2;
    bool quiet = false;
    for (int tries = 0; tries < 10 && !quiet; ++tries) {
      frames.clear();
      QTest::qWait(blinks);
      quiet = frames.isEmpty();
    }
    QVERIFY2(quiet, "the resting panel kept drawing frames");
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
    // The text wraps to the card: nothing to scroll sideways.
    for (QQuickItem* bar : card->findChildren<QQuickItem*>()) {
      if (bar->inherits("QQuickScrollBar") && bar->property("orientation").toInt() == Qt::Horizontal)
        QVERIFY2(bar->property("size").toReal() >= 1 || !bar->isVisible(), "a sideways scroll bar");
    }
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

  // A click or a selection in a text that only shows (the answer, the error
  // text) leaves the keyboard with the prompt field: what is typed next lands
  // there and Return sends it; Ctrl+C copies that text's selection.
  void readOnlyTextsLeaveTheKeysWithTheField_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("across");
    QTest::newRow("click in the answer") << QByteArray("markdownText") << false;
    QTest::newRow("selection in the answer") << QByteArray("markdownText") << true;
    QTest::newRow("click in the error text") << QByteArray("errorText") << false;
    QTest::newRow("selection in the error text") << QByteArray("errorText") << true;
  }
  void readOnlyTextsLeaveTheKeysWithTheField() {
    QFETCH(QByteArray, text);
    QFETCH(bool, across);
    const bool error = text == "errorText";
    m_nivolt->failWith(error ? 429 : 0);
    const auto answerAgain = qScopeGuard([this] { m_nivolt->failWith(0); });
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    showAndAsk(panel, conversation, QStringLiteral("First"));
    if (QTest::currentTestFailed()) return;
    QQuickItem* shown = nullptr;
    QTRY_VERIFY((shown = itemNamed(panel.chatView(), text.constData())) && shown->isVisible() &&
                shown->property("length").toInt() > 10);
    // A failure gives the prompt back to the field.
    QTRY_COMPARE(field(panel)->property("text").toString(), error ? QStringLiteral("First") : QString());
    QTest::keyClick(&panel, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&panel, Qt::Key_Backspace);

    pressOnFirstLine(&panel, shown, across);
    const QString selected = shown->property("selectedText").toString();
    QCOMPARE(selected.isEmpty(), !across);
    QVERIFY(field(panel)->hasActiveFocus());
    if (across) {
      QGuiApplication::clipboard()->clear();
      QTest::keyClick(&panel, Qt::Key_C, Qt::ControlModifier);
      QTRY_COMPARE(QGuiApplication::clipboard()->text(), selected);
    }
    typeInto(&panel, "Next prompt");
    QCOMPARE(field(panel)->property("text").toString(), QStringLiteral("Next prompt"));
    QTest::keyClick(&panel, Qt::Key_Return);
    QTRY_VERIFY(sent(QStringLiteral("Next prompt")));
  }

  // The panel keeps one selection: the newest, which Ctrl+C copies, whether it
  // is in the field or in the answer.
  void ctrlCCopiesTheNewestSelection() {
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    showAndAsk(panel, conversation, QStringLiteral("Hello"));
    if (QTest::currentTestFailed()) return;
    QQuickItem* answer = itemNamed(panel.chatView(), "markdownText");
    QTRY_VERIFY(answer->property("length").toInt() > 10);
    QClipboard* clipboard = QGuiApplication::clipboard();

    pressOnFirstLine(&panel, answer, true);
    QVERIFY(!answer->property("selectedText").toString().isEmpty());
    typeInto(&panel, "draft");
    QTest::keyClick(&panel, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(answer->property("selectedText").toString(), QString());
    QTest::keyClick(&panel, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(clipboard->text(), QStringLiteral("draft"));

    pressOnFirstLine(&panel, answer, true);
    const QString selected = answer->property("selectedText").toString();
    QVERIFY(!selected.isEmpty());
    QCOMPARE(field(panel)->property("selectedText").toString(), QString());
    QTest::keyClick(&panel, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(clipboard->text(), selected);
    // The field's text stayed as typed.
    QCOMPARE(field(panel)->property("text").toString(), QStringLiteral("draft"));
  }

  // Selected text, in the prompt field and in the answer, reads at least
  // 4.5:1 on its selection in both appearances.
  void selectedTextReads_data() {
    QTest::addColumn<QString>("appearance");
    QTest::addColumn<bool>("inAnswer");
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
      QTest::addRow("field, %s", qPrintable(appearance)) << appearance << false;
      QTest::addRow("answer, %s", qPrintable(appearance)) << appearance << true;
    }
  }
  void selectedTextReads() {
    QFETCH(QString, appearance);
    QFETCH(bool, inAnswer);
    Defaults::standard().setString(QStringLiteral("appearance"), appearance);
    const auto back = qScopeGuard([] { Defaults::standard().remove(QStringLiteral("appearance")); });
    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    showAndAsk(panel, conversation, inAnswer ? QStringLiteral("Hello") : QString());
    if (QTest::currentTestFailed()) return;
    QRectF area;
    QQuickItem* text = field(panel);
    if (inAnswer) {
      text = itemNamed(panel.chatView(), "markdownText");
      QTRY_VERIFY(text->property("length").toInt() > 10);
      pressOnFirstLine(&panel, text, true);
      QRectF end;
      QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                                Q_ARG(int, text->property("selectionEnd").toInt()));
      area = QRectF(8, end.top() + 2, end.left() - 16, end.height() - 4);
    } else {
      typeInto(&panel, "Selected words");
      QTest::keyClick(&panel, Qt::Key_A, Qt::ControlModifier);
      // Short of the cursor, which stands at the end of the selection.
      const QRectF cursor = text->property("cursorRectangle").toRectF();
      const qreal top = text->property("topPadding").toReal() + 2;
      area = QRectF(text->property("leftPadding").toReal() + 2, top, cursor.left() - 4 - 8,
                    text->height() - 2 * top);
    }
    QVERIFY(!text->property("selectedText").toString().isEmpty());
    QTest::qWait(100);
    const QImage shot = panel.grabWindow();
    const QRect pixels = QRectF(text->mapToScene(area.topLeft()) * shot.devicePixelRatio(),
                                area.size() * shot.devicePixelRatio())
                             .toAlignedRect();
    QColor selection;
    const qreal contrast = selectedTextContrast(shot, pixels, &selection);
    QCOMPARE(selection, text->property("selectionColor").value<QColor>());
    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1:1 on %2").arg(contrast).arg(selection.name())));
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
