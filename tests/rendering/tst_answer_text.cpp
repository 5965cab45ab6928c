// An answer's growing text: appending a token copies nothing that was there,
// and every text taken earlier keeps reading its own characters, also while
// another thread reads it.
#include <QSet>
#include <QTest>
#include <QThread>
#include <atomic>

#include "rendering/AnswerText.h"

class TestAnswerText : public QObject {
  Q_OBJECT

 private slots:
  // Texts taken along the way read what the answer was then, however it grew
  // since; the answer moves to new storage only as often as it doubles.
  void earlierTextsKeepTheirCharacters() {
    AnswerTextBuffer buffer;
    QString expected;
    QList<AnswerText> taken;
    QList<QString> wanted;
    for (int i = 0; i < 5000; ++i) {
      const QString token = QStringLiteral("token %1 ").arg(i);
      buffer.append(token);
      expected += token;
      taken << buffer.text();
      wanted << expected;
    }
    QSet<const QChar*> storages;
    for (qsizetype i = 0; i < taken.size(); ++i) {
      QCOMPARE(taken[i].size(), wanted[i].size());
      QVERIFY2(taken[i].view() == wanted[i], qPrintable(QString::number(i)));
      storages.insert(taken[i].view().data());
    }
    QCOMPARE(buffer.toString(), expected);
    // About 50 KB from 1 KB: some six moves, not one a token.
    QVERIFY2(storages.size() <= 8, qPrintable(QString::number(storages.size())));
  }

  // A finished string is shared, in and out; a buffer's text is a string of
  // its own only when asked for one.
  void finishedTextsAreShared() {
    const QString finished = QStringLiteral("A finished answer.");
    const AnswerText text(finished);
    QCOMPARE(text.view().data(), finished.constData());
    QCOMPARE(text.toString().constData(), finished.constData());
    QVERIFY(AnswerText().isEmpty());
    QCOMPARE(AnswerText().toString(), QString());

    AnswerTextBuffer buffer;
    buffer.reset(text);
    QCOMPARE(buffer.text().view().data(), finished.constData());  // shared until it grows
    buffer.append(QStringLiteral(" More."));
    QCOMPARE(buffer.toString(), QStringLiteral("A finished answer. More."));
    QCOMPARE(text.toString(), finished);  // the string it started from is untouched
    QVERIFY(buffer.toString().constData() != buffer.text().view().data());
    buffer.reset();
    QVERIFY(buffer.isEmpty());
  }

  // Equal texts compare equal whether or not they share storage.
  void equality_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << "abc"
                          << "abc" << true;
    QTest::newRow("prefix") << "ab"
                            << "abc" << false;
    QTest::newRow("same length") << "abd"
                                 << "abc" << false;
    QTest::newRow("empty") << ""
                           << "" << true;
  }

  void equality() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    AnswerTextBuffer grown;
    grown.append(a);
    QCOMPARE(grown.text() == AnswerText(b), equal);
    QCOMPARE(AnswerText(a) == AnswerText(b), equal);
    QCOMPARE(AnswerText(a) != grown.text(), false);
  }

  // The rendering thread reads the text the GUI thread handed it while the
  // GUI thread goes on appending.
  void readOnAnotherThreadWhileGrowing() {
    AnswerTextBuffer buffer;
    for (int i = 0; i < 100; ++i) buffer.append(QStringLiteral("line %1\n").arg(i));
    const AnswerText handed = buffer.text();
    const QString expected = handed.toString();
    std::atomic_bool done{false};
    std::atomic_int mismatches{0};
    QThread* reader = QThread::create([&] {
      while (!done.load())
        if (handed.view() != expected) mismatches.fetch_add(1);
    });
    reader->start();
    for (int i = 0; i < 200000; ++i) buffer.append(QStringLiteral("more text "));
    done = true;
    reader->wait();
    delete reader;
    QCOMPARE(mismatches.load(), 0);
    QCOMPARE(handed.view(), expected);
    QCOMPARE(buffer.size(), expected.size() + 200000 * 10);
  }
};

QTEST_GUILESS_MAIN(TestAnswerText)
#include "tst_answer_text.moc"
