// Delivery of a request's answer to a context's thread.
#include <QTest>
#include <thread>

#include "conversation/Request.h"

class RequestTest : public QObject {
  Q_OBJECT

 private slots:
  // The answer is on its way when the context's thread runs a pass that
  // handles only deferred deletions (QTest::qWait and nested loops do): the
  // answer still arrives, once.
  void answerSurvivesDeferredDeletePass_data() {
    QTest::addColumn<bool>("fromOtherThread");
    QTest::addColumn<bool>("fails");
    QTest::newRow("value, same thread") << false << false;
    QTest::newRow("error, same thread") << false << true;
    QTest::newRow("value, other thread") << true << false;
  }
  void answerSurvivesDeferredDeletePass() {
    QFETCH(bool, fromOtherThread);
    QFETCH(bool, fails);
    const Request<int> request([=](const Request<int>::Sink& sink) {
      const auto answer = [=] { fails ? sink(FennickError::noResponse()) : sink(42); };
      if (!fromOtherThread) return answer();
      std::thread(answer).join();
    });
    QObject context;
    int values = 0, errors = 0;
    Cancellable attached = request.attach(
        &context, [&](const int& v) { values += v == 42 ? 1 : 100; }, [&](const FennickError&) { ++errors; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_COMPARE(values + errors, 1);
    QCOMPARE(errors, fails ? 1 : 0);
    QCoreApplication::processEvents();
    QCOMPARE(values + errors, 1);
  }
};

QTEST_GUILESS_MAIN(RequestTest)
#include "tst_request.moc"
