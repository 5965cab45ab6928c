// Streams a long mixed answer in 4-character tokens into the real answer card
// in a window and prints what a token costs the GUI thread at three answer
// lengths, beside a text item that is given the whole answer after every
// token (the way a view without in-place edits must work). Then streams an
// answer of each shape at 100 KB and 1 MB through the prompt handler into the
// card and prints the longest the GUI thread was busy at once (goal: 50 ms),
// and how soon a call to hide the window runs during a 5 MB answer (goal:
// 100 ms). Run it under scripts/with-desktop.
#include <malloc.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "../rendering/AnswerShapes.h"
#include "../rendering/MixedAnswer.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/SendNivoltPromptHandler.h"
#include "markdownview/MarkdownViewController.h"
#include "platform/Defaults.h"

namespace {

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The mean: frames come every few tokens, and their cost belongs to the
// tokens between them.
double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// Runs the event loop until `ms` have passed since `since`: frames and
// renderings come in that time, as they would between streamed tokens.
void runUntil(const QElapsedTimer& since, qint64 ms) {
  while (since.elapsed() < ms) {
    QEventLoop loop;
    QTimer::singleShot(int(std::max<qint64>(0, ms - since.elapsed())), &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// Streams `answer` through a prompt handler into the card, `tokenChars` every
// millisecond, and returns the longest gap between beats of a 2 ms timer
// beyond its interval: the longest the GUI thread was busy at once. With
// `hideAt`, also asks the window to hide (and show again) at those lengths
// and returns in `hideMs` the longest wait before the call ran.
double longestStall(ConversationViewModel& conversation, QQuickWindow* window, QQuickItem* markdown,
                    const QString& answer, int tokenChars, const std::vector<qsizetype>& hideAt = {},
                    double* hideMs = nullptr) {
  QElapsedTimer clock;
  clock.start();
  qint64 lastBeat = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.setInterval(2);
  // Where the longest stall ended: the length streamed, or -1 once all was.
  qsizetype streamed = 0, longestAt = 0;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (now - lastBeat > longest) {
      longest = now - lastBeat;
      longestAt = streamed;
    }
    lastBeat = now;
  });
  beat.start();
  auto* handler = new SendNivoltPromptHandler(QStringLiteral("1"));
  std::size_t nextHide = 0;
  qint64 due = 0;
  for (qsizetype at = 0; at < answer.size(); at += tokenChars) {
    std::shared_ptr<MessageRow> row =
        handler->update(StreamNivoltMessageType::token(answer.mid(at, tokenChars)));
    // As the view model does: the row is applied in a later turn.
    QMetaObject::invokeMethod(
        &conversation, [&conversation, row] { conversation.setMessage(row); }, Qt::QueuedConnection);
    if (hideMs && nextHide < hideAt.size() && at >= hideAt[nextHide]) {
      ++nextHide;
      QElapsedTimer asked;
      asked.start();
      double waited = -1;
      QMetaObject::invokeMethod(
          window,
          [&] {
            waited = asked.nsecsElapsed() / 1e6;
            window->hide();
          },
          Qt::QueuedConnection);
      while (waited < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      *hideMs = std::max(*hideMs, waited);
      window->show();
    }
    due += 1;
    streamed = at + tokenChars;
    runUntil(clock, due);
  }
  streamed = -1;
  conversation.setMessage(handler->settleAnswer());
  QCoreApplication::processEvents();
  while (!markdown->property("rendered").toBool()) runUntil(clock, clock.elapsed() + 5);
  runUntil(clock, clock.elapsed() + 50);
  beat.stop();
  delete handler;
  if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
    std::printf("  longest stall %.1f ms at %lld of %lld characters\n", longest / 1e6, qlonglong(longestAt),
                qlonglong(answer.size()));
  }
  return (longest - 2'000'000) / 1e6;
}

double residentMb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : 0;
}

// Resident memory by kind (anonymous, files, shared memory), for CN_BENCH_KINDS.
void printResidentKinds(const char* when) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return;
  QByteArray kinds;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("RssAnon") || line.startsWith("RssFile") || line.startsWith("RssShmem"))
      kinds += ' ' + line.simplified();
  }
  std::printf("%s:%s\n", when, kinds.constData());
}

// Lets a few frames pass.
void frames(QQuickWindow* window, int n) {
  for (int i = 0; i < n; ++i) {
    window->update();
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// Child process: resident memory of a bare text item showing a long answer.
int memoryPeer(int megabytes) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
Window {
    property alias edit: edit
    width: 500; height: 340; visible: true
    Flickable {
        anchors.fill: parent; clip: true
        contentHeight: edit.contentHeight
        contentY: Math.max(0, contentHeight - height)
        TextEdit { id: edit; width: parent.width; readOnly: true; wrapMode: TextEdit.Wrap; textFormat: TextEdit.MarkdownText }
    }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) return 1;
  frames(window, 3);
  window->property("edit").value<QObject*>()->setProperty("text", sampleAnswer(megabytes * 1024 * 1024));
  frames(window, 10);
  std::printf("%.1f\n", residentMb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  // --memory [MB]: the memory goals with an answer of that many megabytes (1).
  const qsizetype memoryAt = app.arguments().indexOf(QStringLiteral("--memory"));
  const bool memoryOnly = memoryAt > 0;
  const int megabytes = std::max(1, app.arguments().value(memoryAt + 1).toInt());
  if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--memory-peer")); at > 0)
    return memoryPeer(std::max(1, app.arguments().value(at + 1).toInt()));
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ConversationViewModel conversation;
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import ChatNivolt.Panel
Window {
    required property var conversation
    property alias card: card
    property alias whole: whole
    width: 500; height: 700; visible: true
    ResponseView {
        id: card
        width: parent.width
        height: implicitHeight
        conversationModel: conversation
        modelManager: null
        isResponseVisible: true
    }
    // The peer: the whole answer set again after every token.
    Flickable {
        y: 340; width: parent.width; height: 320; clip: true
        contentHeight: whole.contentHeight
        contentY: Math.max(0, contentHeight - height)
        TextEdit {
            id: whole
            width: parent.width; readOnly: true; wrapMode: TextEdit.Wrap
            textFormat: TextEdit.MarkdownText
        }
    }
})",
                    QUrl());
  if (!component.isReady()) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("conversation"), QVariant::fromValue(&conversation)}}));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  auto* card = window->property("card").value<QQuickItem*>();
  auto* whole = window->property("whole").value<QQuickItem*>();
  auto* markdown = card->property("markdownView").value<QQuickItem*>();
  auto* controller =
      qobject_cast<MarkdownViewController*>(markdown->property("controller").value<QObject*>());

  // --show FILE [light|dark] [end|middle] [PNG]: shows the card with the
  // file's answer until closed, scrolled to its end or middle; with PNG, saves
  // what the window shows there instead, for screenshots.
  if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--show")); at > 0) {
    const QStringList args = app.arguments().mid(at + 1);
    QFile file(args.value(0));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    Defaults::standard().setString(QStringLiteral("appearance"), args.value(1, QStringLiteral("light")));
    window->setColor(args.value(1) == QLatin1String("dark") ? QColor(40, 40, 40) : QColor(Qt::white));
    conversation.setMessage(std::make_shared<MessageRow>(
        QStringLiteral("r"), MessageType::assistant, true,
        MessageRowType::rawText(QString::fromUtf8(file.readAll())), std::nullopt));
    if (args.contains(QStringLiteral("end")) || args.contains(QStringLiteral("middle"))) {
      QElapsedTimer clock;
      clock.start();
      do {
        runUntil(clock, clock.elapsed() + 50);
      } while (!markdown->property("rendered").toBool());
      runUntil(clock, clock.elapsed() + 500);
      auto* scroller = card->property("scroller").value<QQuickItem*>();
      const double end = std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height());
      scroller->setProperty("following", false);
      scroller->setProperty("contentY", args.contains(QStringLiteral("middle")) ? end / 2 : end);
    }
    if (args.size() > 3) {
      QElapsedTimer clock;
      clock.start();
      do {
        runUntil(clock, clock.elapsed() + 50);
      } while (!markdown->property("rendered").toBool());
      runUntil(clock, clock.elapsed() + 1500);
      return window->grabWindow().copy(0, 0, window->width(), 340).save(args[3]) ? 0 : 1;
    }
    return app.exec();
  }
  if (app.arguments().contains(QStringLiteral("--quit"))) {
    // Quitting (as on SIGTERM or "Quit") while a 5 MB answer streams in: from
    // the request to the end of the event loop, renders under way included.
    const QString answer = sampleAnswer(5 * 1024 * 1024);
    auto* handler = new SendNivoltPromptHandler(QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    for (qsizetype at = 0; at < answer.size() * 3 / 4; at += 4096) {
      std::shared_ptr<MessageRow> row = handler->update(StreamNivoltMessageType::token(answer.mid(at, 4096)));
      QMetaObject::invokeMethod(
          &conversation, [&conversation, row] { conversation.setMessage(row); }, Qt::QueuedConnection);
      due += 4;
      runUntil(clock, due);
    }
    QElapsedTimer quitting;
    quitting.start();
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();
    const double ms = quitting.nsecsElapsed() / 1e6;
    // The peer: the same quit with no answer under way.
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-peer")});
    peer.waitForFinished(120000);
    const double bare = peer.readAllStandardOutput().trimmed().toDouble();
    std::printf("\nquitting during a 5 MB answer: %.1f ms; with no answer: %.1f ms (goal <= 1000)\n", ms,
                bare);
    std::printf("quit goal %s\n", ms <= 1000 ? "met" : "missed");
    return ms <= 1000 ? 0 : 1;
  }
  if (app.arguments().contains(QStringLiteral("--quit-peer"))) {
    QElapsedTimer quitting;
    quitting.start();
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();
    std::printf("%.1f\n", quitting.nsecsElapsed() / 1e6);
    return 0;
  }
  if (memoryOnly) {
    // Resident memory: a short answer, a long one, a short one again.
    const auto showAll = [&](const QString& text) {
      conversation.setMessage(std::make_shared<MessageRow>(QStringLiteral("r"), MessageType::assistant, true,
                                                           MessageRowType::rawText(text), std::nullopt));
      QElapsedTimer clock;
      clock.start();
      do {
        runUntil(clock, clock.elapsed() + 20);
      } while (!markdown->property("rendered").toBool());
      frames(window, 10);
    };
    showAll(sampleAnswer(2000));
    const double start = residentMb();
    const bool detail = qEnvironmentVariableIsSet("CN_BENCH_KINDS");
    if (detail) printResidentKinds("start");
    if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL"))
      std::printf("start: heap in use %.1f MB\n", mallinfo2().uordblks / 1048576.0);
    // For a heap profiler: what is held before the long answer.
    if (qEnvironmentVariableIsSet("CN_BENCH_EXIT_START")) std::_Exit(0);
    // The long answer streams in, in 4 KB pieces.
    QString longAnswer = sampleAnswer(megabytes * 1024 * 1024);
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 4096; at < longAnswer.size(); at += 4096) {
      conversation.setMessage(std::make_shared<MessageRow>(QStringLiteral("r"), MessageType::assistant, true,
                                                           MessageRowType::rawText(longAnswer.left(at)),
                                                           std::nullopt));
      runUntil(clock, clock.elapsed() + 16);
    }
    showAll(longAnswer);
    // The view holds the text now; the benchmark's own copy goes.
    longAnswer = QString();
    const double shown = residentMb();
    if (detail) printResidentKinds("shown");
    // For a heap profiler: what is held while the long answer is shown.
    if (qEnvironmentVariableIsSet("CN_BENCH_EXIT_SHOWN")) std::_Exit(0);
    if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
      std::printf("heap in use %.1f MB, held %.1f MB\n", mallinfo2().uordblks / 1048576.0,
                  mallinfo2().arena / 1048576.0);
      malloc_trim(0);
      std::printf("after trim: resident %.1f MB\n", residentMb());
    }
    showAll(sampleAnswer(2000));
    // The view gives back the long answer's buffers a few frames later.
    clock.restart();
    runUntil(clock, 1000);
    frames(window, 5);
    if (qEnvironmentVariableIsSet("CN_BENCH_DETAIL")) {
      std::printf("replaced: heap in use %.1f MB, held %.1f MB\n", mallinfo2().uordblks / 1048576.0,
                  mallinfo2().arena / 1048576.0);
      // For a heap profiler: what is still held here.
      if (qEnvironmentVariableIsSet("CN_BENCH_EXIT_REPLACED")) std::_Exit(0);
    }
    const double after = residentMb();
    if (detail) printResidentKinds("replaced");
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--memory-peer"), QString::number(megabytes)});
    peer.waitForFinished(megabytes * 300000);
    const double bare = peer.readAllStandardOutput().trimmed().toDouble();
    const double ratio = bare > 0 ? shown / bare : 0;
    const double back = after / start;
    std::printf(
        "\nresident memory: card with a short answer %.1f MB; with a %d MB answer %.1f MB; a bare text "
        "item showing it %.1f MB: ratio %.2f (goal <= 1.5)\n",
        start, megabytes, shown, bare, ratio);
    std::printf("after a short answer replaces it: %.1f MB, %.2f of the start (goal <= 1.10)\n", after, back);
    const bool met = ratio > 0 && ratio <= 1.5 && back <= 1.10;
    std::printf("memory goals %s\n", met ? "met" : "missed");
    return met ? 0 : 1;
  }

  // CN_BENCH_SHAPE=name: that shape's stalls alone ("5 MB" for the 5 MB answer).
  const QString only = qEnvironmentVariable("CN_BENCH_SHAPE");
  const int total = 100 * 1024;
  const QString answer = sampleAnswer(only.isEmpty() ? total : 0);
  const int marks[] = {1024, 10 * 1024, 100 * 1024};
  const int window_ = 256;  // tokens measured before each mark
  const int peerTokens = 32;
  const qint64 tokenInterval = qEnvironmentVariableIntValue("CN_BENCH_TOKEN_MS") > 0
                                   ? qEnvironmentVariableIntValue("CN_BENCH_TOKEN_MS")
                                   : 2;

  // Document updates per frame.
  int frames = 0, updatesThisFrame = 0, mostPerFrame = 0;
  QObject::connect(window, &QQuickWindow::afterAnimating, [&] {
    ++frames;
    updatesThisFrame = 0;
  });
  QObject::connect(controller, &MarkdownViewController::documentUpdated,
                   [&] { mostPerFrame = std::max(mostPerFrame, ++updatesThisFrame); });

  const auto show = [&](const QString& text) {
    conversation.setMessage(std::make_shared<MessageRow>(QStringLiteral("r"), MessageType::assistant, true,
                                                         MessageRowType::rawText(text), std::nullopt));
  };

  // The view: every token, at a steady pace.
  std::vector<double> viewMs[3];
  double viewTotalMs = 0;
  QString soFar;
  QElapsedTimer clock;
  clock.start();
  qint64 due = 0;
  for (qsizetype at = 0; at < answer.size(); at += 4) {
    soFar += QStringView(answer).mid(at, 4);
    const double c0 = threadCpuMs();
    show(soFar);
    due += tokenInterval;
    runUntil(clock, due);
    const double ms = threadCpuMs() - c0;
    viewTotalMs += ms;
    for (int m = 0; m < 3; ++m) {
      if (soFar.size() > marks[m] - window_ * 4 && soFar.size() <= marks[m]) viewMs[m].push_back(ms);
    }
  }
  // Let the last rendering land.
  while (!markdown->property("rendered").toBool()) runUntil(clock, clock.elapsed() + 10);
  const int updates = controller->documentUpdates();
  const int framesSeen = frames;

  // The peer, sampled before each mark (it is too slow to stream whole).
  std::vector<double> peerMs[3];
  // CN_BENCH_SKIP_PEER: the view alone, for profiling.
  for (int m = 0; m < 3 && !qEnvironmentVariableIsSet("CN_BENCH_SKIP_PEER"); ++m) {
    for (int t = peerTokens; t > 0; --t) {
      const QString text = answer.left(marks[m] - (t - 1) * 4);
      const double c0 = threadCpuMs();
      whole->setProperty("text", text);
      due = clock.elapsed() + tokenInterval;
      runUntil(clock, due);
      peerMs[m].push_back(threadCpuMs() - c0);
    }
  }

  std::printf("\nanswer card: %lld characters of mixed Markdown in 4-character tokens, one every %lld ms\n",
              qlonglong(answer.size()), qlonglong(tokenInterval));
  std::printf("GUI-thread CPU per token, the mean of the %d tokens before each length (%d for the peer)\n",
              window_, peerTokens);
  std::printf("%-8s %24s %30s %8s\n", "length", "view ms/token", "whole text each token ms/token", "ratio");
  for (int m = 0; m < 3; ++m) {
    const double v = mean(viewMs[m]), p = mean(peerMs[m]);
    std::printf("%-8s %24.3f %30.3f %8.2f\n", qPrintable(QStringLiteral("%1 KB").arg(marks[m] / 1024)), v, p,
                v > 0 ? p / v : 0.0);
  }
  const double growth = mean(viewMs[2]) / std::max(1e-6, mean(viewMs[0]));
  std::printf("token cost at 100 KB / at 1 KB: %.2f (goal <= 3)\n", growth);
  std::printf("GUI-thread CPU for the whole answer: %.2f s (goal < 2 s)\n", viewTotalMs / 1000);
  std::printf("document updates: %d in %d frames, at most %d in one frame (goal <= 1)\n", updates, framesSeen,
              mostPerFrame);
  const bool met = growth <= 3 && viewTotalMs < 2000 && mostPerFrame <= 1;
  std::printf("goals %s\n", met ? "met" : "missed");

  // Longest GUI-thread stall per shape and size.
  std::printf(
      "\nlongest GUI-thread stall while streaming through the prompt handler into the card, in ms "
      "(goal <= 50)\n");
  std::printf("%-22s %12s %12s\n", "shape", "100 KB", "1 MB");
  bool stallsMet = true;
  for (const AnswerShape& shape : answerShapes()) {
    if (!only.isEmpty() && only != QLatin1String(shape.name)) continue;
    const double small = longestStall(conversation, window, markdown, shape.make(100 * 1024), 16);
    const double large = longestStall(conversation, window, markdown, shape.make(1024 * 1024), 64);
    std::printf("%-22s %12.1f %12.1f\n", shape.name, small, large);
    stallsMet = stallsMet && small <= 50 && large <= 50;
  }
  // Hiding the window while a 5 MB answer streams.
  const int big = 5 * 1024 * 1024;
  double hideMs = 0;
  if (!only.isEmpty() && only != QLatin1String("5 MB")) return stallsMet ? 0 : 1;
  const double bigStall = longestStall(conversation, window, markdown, sampleAnswer(big), 256,
                                       {big / 2, big * 3 / 4, big - 4096}, &hideMs);
  std::printf(
      "5 MB mixed answer: longest stall %.1f ms (goal <= 50), hiding the window waited at most %.1f ms "
      "(goal <= 100)\n",
      bigStall, hideMs);
  const bool allMet = stallsMet && bigStall <= 50 && hideMs <= 100;
  std::printf("stall goals %s\n", allMet ? "met" : "missed");
  return allMet ? 0 : 1;
}
