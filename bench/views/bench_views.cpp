// Streams a long mixed answer in 4-character tokens into the real answer card
// in a window and prints what a token costs the GUI thread at three answer
// lengths, beside a text item that is given the whole answer after every
// token (the way a view without in-place edits must work). Run it under
// scripts/with-desktop.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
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

#include "../rendering/MixedAnswer.h"
#include "conversation/ConversationViewModel.h"
#include "markdownview/MarkdownViewController.h"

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

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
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

  const int total = 100 * 1024;
  const QString answer = sampleAnswer(total);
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
  return 0;
}
