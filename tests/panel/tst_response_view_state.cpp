// The answer card's decisions: which answer, whether shown, how tall.
#include <QSignalSpy>
#include <QTest>

#include "panel/ResponseViewState.h"

// Data-driven checks of ResponseViewState. Each case builds a fresh state, so one case's setters
// cannot leak into the next.
class TestResponseViewState : public QObject {
  Q_OBJECT

 private slots:
  // Across the rows, the shown text is localText when isLocal is set and serverText otherwise; the
  // other source never fills in. The card is visible only when isResponseVisible is set and the
  // shown text is not empty.
  void visibility_data() {
    QTest::addColumn<bool>("isLocal");
    QTest::addColumn<QString>("localText");
    QTest::addColumn<QString>("serverText");  // empty: no reply row, or one whose text has not started
    QTest::addColumn<bool>("isResponseVisible");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cardVisible");
    QTest::newRow("server answer") << false << ""
                                   << "Hello" << true << "Hello" << true;
    QTest::newRow("local answer") << true << "Local"
                                  << "" << true << "Local" << true;
    QTest::newRow("local chooses local over server") << true << "Local"
                                                     << "Server" << true << "Local" << true;
    QTest::newRow("server chooses server over local") << false << "Local"
                                                      << "Server" << true << "Server" << true;
    // The card stays hidden here even though the server has text, because the local answer is the
    // one chosen and it is empty.
    QTest::newRow("local empty while server has text") << true << ""
                                                       << "Server" << true << "" << false;
    QTest::newRow("server text not started") << false << "Local"
                                             << "" << true << "" << false;
    // The text is still reported while the card is hidden, so the card has it ready when it is
    // shown.
    QTest::newRow("hidden while text arrives") << false << ""
                                               << "Hello" << false << "Hello" << false;
    QTest::newRow("nothing at all") << false << ""
                                    << "" << false << "" << false;
  }
  void visibility() {
    QFETCH(bool, isLocal);
    QFETCH(QString, localText);
    QFETCH(QString, serverText);
    QFETCH(bool, isResponseVisible);
    QFETCH(QString, shown);
    QFETCH(bool, cardVisible);
    // Every setter runs in each case, with isResponseVisible last, so the expected values are read
    // after all inputs are in place.
    ResponseViewState state;
    state.setIsLocal(isLocal);
    state.setLocalText(localText);
    state.setServerText(serverText);
    state.setIsResponseVisible(isResponseVisible);
    QCOMPARE(state.text(), shown);
    QCOMPARE(state.cardVisible(), cardVisible);
  }

  // Setting isResponseVisible shows the text at once; only the shown answer's
  // changes count as text changes (they make the card follow the end).
  void changesAreReportedForTheShownAnswerOnly() {
    ResponseViewState state;
    state.setServerText(QStringLiteral("Hel"));
    QSignalSpy text(&state, &ResponseViewState::textChanged);
    QSignalSpy visible(&state, &ResponseViewState::cardVisibleChanged);
    // The server text "Hel" is already set before this call, so turning visibility on changes
    // cardVisible at once: one signal, with no text change needed.
    state.setIsResponseVisible(true);
    QCOMPARE(visible.count(), 1);
    QVERIFY(state.cardVisible());
    state.setServerText(QStringLiteral("Hello"));
    QCOMPARE(text.count(), 1);
    // The server answer is the one shown, so a local change emits no textChanged and the count
    // stays at 1.
    state.setLocalText(QStringLiteral("other"));
    QCOMPARE(text.count(), 1);
    // Switching sources changes the shown text from "Hello" to "other", which counts as a text
    // change (2).
    state.setIsLocal(true);
    QCOMPARE(text.count(), 2);
    QCOMPARE(state.text(), QStringLiteral("other"));
  }

  // cardHeight clamps the measured height to the range 20 to 320. For example, 5 becomes 20, 150.5
  // is kept as it is, and 1000 becomes 320.
  void cardHeight_data() {
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("height");
    QTest::newRow("short answer grows to the minimum") << 5.0 << 20.0;
    QTest::newRow("nothing measured") << 0.0 << 20.0;
    QTest::newRow("at the minimum") << 20.0 << 20.0;
    QTest::newRow("in between") << 150.5 << 150.5;
    QTest::newRow("at the maximum") << 320.0 << 320.0;
    QTest::newRow("long answer stops growing and scrolls") << 1000.0 << 320.0;
  }
  void cardHeight() {
    QFETCH(double, measured);
    QFETCH(double, height);
    QCOMPARE(ResponseViewState::cardHeight(measured), height);
  }
};

QTEST_MAIN(TestResponseViewState)
#include "tst_response_view_state.moc"
