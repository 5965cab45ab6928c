// The local card against a tiny generated model: typed prompt, the loading
// border while generation starts, the local answer in the answer card.
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>

#include "PanelUiSupport.h"
#include "TestSupport.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/ChatViewModel.h"
#include "panel/FloatingPanel.h"
#include "platform/Defaults.h"

class PanelLocalTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;

 private slots:
  // llama.cpp takes the processors it may use minus two: one worker thread.
  void initTestCase() { limitProcessors(3); }

  void localCardAnswersFromTheModel() {
    const QString wordStart = QStringLiteral("\u2581");
    const QString path = TestSupport::makeTinyGguf(
        m_dir.path(), QStringLiteral("tiny.gguf"),
        {"--script", wordStart + "hello", "--script", wordStart + "world", "--script", "!"});
    QVERIFY(!path.isEmpty());
    Defaults::standard().setString("localModel", "tiny.gguf");
    Defaults::standard().setFlag("isLocalGeneration", true);
    Defaults::standard().setString("appearance", "light");

    ModelManager manager;
    LocalModel model;
    model.name = QStringLiteral("tiny");
    model.localURL = QUrl::fromLocalFile(path);
    manager.loadModel(model);
    QTRY_COMPARE_WITH_TIMEOUT(manager.status().kind(), LocalModelState::Ready, 60000);

    QQmlEngine engine;
    ConversationViewModel conversation;
    FloatingPanel panel(&engine, nullptr, &manager, &conversation);
    QVERIFY(showPanel(panel));
    QQuickItem* card = itemNamed(panel.chatView(), "localCard");
    QVERIFY(card);
    QVERIFY(card->property("dark").toBool());  // drawn dark in a light appearance
    QQuickItem* field = itemNamed(card, "mainField");
    QTRY_VERIFY(field->hasActiveFocus());

    // The tiny model answers within a frame: record the border's flag as it changes.
    auto* chat = panel.chatView()->property("viewModel").value<ChatViewModel*>();
    QList<bool> borderShown;
    connect(chat, &ChatViewModel::startLoadingAnimationChanged, this,
            [&] { borderShown << chat->startLoadingAnimation(); });
    typeInto(&panel, "Hi there");
    QTest::keyClick(&panel, Qt::Key_Return);
    QQuickItem* answer = itemNamed(panel.chatView(), "responseView");
    QTRY_VERIFY_WITH_TIMEOUT(answer->isVisible(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(manager.status().kind(), LocalModelState::Ready, 30000);
    QTRY_COMPARE(borderShown, QList<bool>({true, false}));
    QTRY_VERIFY(!itemNamed(card, "loadingBorder")->isVisible());
    QVERIFY2(manager.generatedText().contains("hello world"), qPrintable(manager.generatedText()));
    QCOMPARE(conversation.state(), ConversationState::none);  // nothing went to the server
  }
};

PANEL_UI_TEST_MAIN(PanelLocalTest)
#include "tst_panel_local.moc"
