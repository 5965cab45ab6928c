// The panel while the keyring is locked: a prompt sent waits for the user to
// unlock it, and the panel says so; the panel, new conversations and key
// edits go on meanwhile. The keyring and its unlock prompt are this desktop's.
#include <QQmlEngine>
#include <QTest>

#include "KeyringDesktop.h"
#include "PanelUiSupport.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/ChatViewModel.h"
#include "panel/FloatingPanel.h"
#include "platform/SecureStore.h"

class PanelKeyringTest : public QObject {
  Q_OBJECT

  QQmlEngine m_engine;

  static QQuickItem* field(FloatingPanel& panel) {
    return itemNamed(itemNamed(panel.chatView(), "serverCard"), "mainField");
  }
  // The text under the answer, as the card shows it; empty without the card.
  static QString cardText(FloatingPanel& panel) {
    QQuickItem* card = itemNamed(panel.chatView(), "errorCard");
    QQuickItem* text = card && card->isVisible() ? itemNamed(card, "errorText") : nullptr;
    return text ? text->property("text").toString() : QString();
  }
  // The prompts that reached the chat API (the model list goes to the same server).
  static QList<RecordedRequest> prompts(const ScriptedNivolt& nivolt) {
    QList<RecordedRequest> sent;
    for (const RecordedRequest& request : nivolt.server().requests())
      if (request.path() == "/v1/chat/completions") sent << request;
    return sent;
  }

 private slots:
  void lockedKeyring_data() {
    QTest::addColumn<bool>("unlock");
    QTest::newRow("unlocked, key edited meanwhile") << true;
    QTest::newRow("dismissed") << false;
  }
  void lockedKeyring() {
    QFETCH(bool, unlock);
    const QString waiting = QStringLiteral("Waiting for the keyring to be unlocked");
    ScriptedNivolt nivolt({answerEvent("Unlocked and answered.")});
    // Nothing stands in for the keyring's key.
    Defaults::standard().remove(SecureStore::defaultsKey());
    QVERIFY(KeyringDesktop::leaveItem(QStringLiteral("sk-in-keyring")));
    QVERIFY(KeyringDesktop::lockLogin());

    ConversationViewModel conversation;
    ModelManager manager;
    FloatingPanel panel(&m_engine, nullptr, &manager, &conversation);
    auto* chat = qobject_cast<ChatViewModel*>(panel.chatView()->property("viewModel").value<QObject*>());
    QVERIFY(chat);
    QVERIFY(showPanel(panel));
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    typeInto(&panel, "Hello keyring");
    QTest::keyClick(&panel, Qt::Key_Return);

    // The prompt takes the keyboard, which hides the panel; the hot key
    // brings it back, saying what the prompt waits for.
    const QString prompt = KeyringDesktop::promptWindow();
    QVERIFY2(!prompt.isEmpty(), "no unlock prompt came up");
    QVERIFY(showPanel(panel));
    QTRY_COMPARE(cardText(panel), waiting);
    QCOMPARE(conversation.state(), ConversationState::generating);
    QCOMPARE(chat->animatablePrompt(), QStringLiteral("Hello keyring"));
    // The user takes their time: longer than any bound on the keyring's answers.
    QTest::qWait(SecureStore::answerTimeoutMs + 1000);
    QCOMPARE(cardText(panel), waiting);
    QCOMPARE(conversation.state(), ConversationState::generating);
    QVERIFY(!KeyringDesktop::promptWindow(false).isEmpty());
    QVERIFY(prompts(nivolt).isEmpty());

    if (unlock) {
      // A key edited meanwhile is answered now, not once the user has answered.
      QObject context;
      std::optional<std::pair<bool, QString>> written;
      SecureStore::shared().writeApiKey(
          QStringLiteral("sk-typed-meanwhile"), &context,
          [&](bool stored, const QString& problem) { written.emplace(stored, problem); });
      QTRY_VERIFY_WITH_TIMEOUT(written.has_value(), 5000);
      QCOMPARE(written->first, false);
      QCOMPARE(written->second, SecureStore::storedOnUnlock());
    }

    // Escape hides the panel; shown again, it still waits.
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    QTest::keyClick(&panel, Qt::Key_Escape);
    QTRY_VERIFY(!panel.isVisible());
    QVERIFY(showPanel(panel));
    QTRY_COMPARE(cardText(panel), waiting);
    // Ctrl+N starts over: nothing waits now, and the prompt stays up.
    QTRY_VERIFY(field(panel)->hasActiveFocus());
    QTest::keyClick(&panel, Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(conversation.state(), ConversationState::empty);
    QTRY_COMPARE(cardText(panel), QString());
    QVERIFY(!KeyringDesktop::promptWindow(false).isEmpty());
    // The next prompt waits for the same unlock.
    typeInto(&panel, "Second try");
    QTest::keyClick(&panel, Qt::Key_Return);
    QTRY_COMPARE(cardText(panel), waiting);

    KeyringDesktop::answerPrompt(prompt, unlock);
    if (unlock) {
      // On it goes, with the key as stored by then.
      QTRY_COMPARE_WITH_TIMEOUT(conversation.state(), ConversationState::loaded, 20000);
      QCOMPARE(prompts(nivolt).size(), 1);
      QCOMPARE(prompts(nivolt).first().header("authorization"), QByteArray("Bearer sk-typed-meanwhile"));
      QCOMPARE(cardText(panel), QString());
    } else {
      // The keyring's reason, and the prompt back in the field to send again.
      QTRY_COMPARE_WITH_TIMEOUT(conversation.state(), ConversationState::error, 20000);
      QCOMPARE(
          cardText(panel),
          QStringLiteral("The API key could not be read from the keyring: the keyring was not unlocked"));
      QTRY_COMPARE(field(panel)->property("text").toString(), QStringLiteral("Second try"));
      QVERIFY(prompts(nivolt).isEmpty());
    }
  }

  // Whatever a row left: the keyring unlocked, and no key in it.
  void cleanup() {
    if (const QString window = KeyringDesktop::promptWindow(false); !window.isEmpty())
      KeyringDesktop::answerPrompt(window, true);
    QVERIFY(KeyringDesktop::unlockLogin());
    QVERIFY(SecureStore::shared().setApiKey(QString()));
  }
};

PANEL_UI_TEST_MAIN(PanelKeyringTest)
#include "tst_panel_keyring.moc"
