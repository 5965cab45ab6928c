// Whole-process CPU while a long answer streams into the visible panel, beside
// a peer process: a bare window of the same size whose plain TextEdit receives
// the same text at the same rate, with the program's loading border running
// around a box the size of the input card. Both take 22 events a second of 16
// to 60 characters of the mixed answer (about 840 characters a second). The
// 10 KB answer streams whole; the 100 KB answer gets its first 90 KB at once,
// and its last 10 KB stream at that rate. CPU is user + system time of every
// thread (the software GL's included) over the streamed part, as a share of
// one core. Each side streams each length twice, the lengths taking turns,
// and keeps its lower figure: other work on a shared machine only adds to
// one. The pointer rests outside both windows: a text item under it is
// hovered again on every frame. Goal: the panel / the peer <= 1.5. Run it
// under scripts/with-desktop.
//   bench_streaming [--ours] [--full] [--shots DIR]
// --ours: the panel alone, for profiling; --full: the 100 KB answer streams
// whole; --shots: saves the panel at the end of each stream into DIR.
// CN_BENCH_DETAIL=1 prints, per run, what the panel's frames showed.
#include <sys/resource.h>

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "../rendering/MixedAnswer.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/SendNivoltPromptHandler.h"
#include "effects/BlobModel.h"
#include "local/ModelManager.h"
#include "panel/FloatingPanel.h"
#include "platform/Defaults.h"

namespace {

constexpr int kEventMs = 1000 / 22;
constexpr int kSmall = 10 * 1024;
constexpr int kLarge = 100 * 1024;
constexpr int kStreamed = 10 * 1024;  // the streamed tail of the large answer
constexpr double kGoal = 1.5;
constexpr int kRepeats = 2;

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Away from both windows, which are placed in the middle or at the top left.
void parkPointer() {
  QScreen* screen = QGuiApplication::primaryScreen();
  QCursor::setPos(screen, screen->geometry().bottomRight());
}

void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The events of `answer` from `from` on: 16 to 60 characters each, the same
// sizes in both processes.
QStringList events(const QString& answer, qsizetype from) {
  QStringList out;
  quint32 seed = 12345;
  for (qsizetype at = from; at < answer.size();) {
    seed = seed * 1664525u + 1013904223u;
    const qsizetype n = 16 + (seed >> 16) % 45;
    out << answer.mid(at, n);
    at += n;
  }
  return out;
}

struct Cost {
  double cpuMs = 0;
  double wallMs = 0;
  int frames = 0;
  double share() const { return wallMs > 0 ? cpuMs / wallMs : 0; }
  double fps() const { return wallMs > 0 ? frames * 1000 / wallMs : 0; }
  double msPerFrame() const { return frames > 0 ? cpuMs / frames : 0; }
};

// The run with the lower CPU share.
Cost lower(const Cost& a, const Cost& b) {
  if (a.wallMs <= 0) return b;
  if (b.wallMs <= 0) return a;
  return a.share() <= b.share() ? a : b;
}

// Hands out the events one every kEventMs on a precise timer and measures the
// process from the first event to a frame after the last.
Cost stream(QQuickWindow* window, const QStringList& pieces,
            const std::function<void(const QString&)>& give) {
  int frames = 0;
  const QMetaObject::Connection counting =
      QObject::connect(window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(kEventMs);
  qsizetype next = 0;
  QEventLoop loop;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (next == pieces.size()) {
      timer.stop();
      loop.quit();
      return;
    }
    give(pieces[next++]);
  });
  const double c0 = cpuMs();
  QElapsedTimer wall;
  wall.start();
  timer.start();
  loop.exec();
  QObject::disconnect(counting);
  return {cpuMs() - c0, double(wall.nsecsElapsed()) / 1e6, frames};
}

struct Layout {
  QSize window;
  QRectF border;
  QRectF answer;
  QStringList colors;
};

// The peer: a bare window with a plain TextEdit and the loading border,
// placed as the panel places its answer and input card. Prints the costs.
int peer(const QStringList& args, bool full) {
  Layout l;
  const auto rect = [](const QString& s) {
    const QStringList v = s.split(',');
    return QRectF(v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toDouble(), v.value(3).toDouble());
  };
  const QStringList size = args.value(0).split(',');
  l.window = QSize(size.value(0).toInt(), size.value(1).toInt());
  l.border = rect(args.value(1));
  l.answer = rect(args.value(2));
  l.colors = args.value(3).split(',');
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import ChatNivolt.Effects
Window {
    required property rect borderRect
    required property rect answerRect
    required property var borderColors
    property alias edit: edit
    color: "white"
    LoadingBorder {
        x: borderRect.x; y: borderRect.y; width: borderRect.width; height: borderRect.height
        colors: borderColors
        speed: 0.4
    }
    Flickable {
        x: answerRect.x; y: answerRect.y; width: answerRect.width; height: answerRect.height
        clip: true
        contentHeight: edit.contentHeight
        contentY: Math.max(0, contentHeight - height)
        TextEdit { id: edit; width: parent.width; readOnly: true; wrapMode: TextEdit.Wrap }
    }
})",
                    QUrl());
  QVariantList colors;
  for (const QString& c : l.colors) colors << QColor(c);
  std::unique_ptr<QObject> root(
      component.createWithInitialProperties({{QStringLiteral("borderRect"), l.border},
                                             {QStringLiteral("answerRect"), l.answer},
                                             {QStringLiteral("borderColors"), colors}}));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  window->resize(l.window);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  parkPointer();
  auto* edit = window->property("edit").value<QQuickItem*>();
  const auto append = [edit](const QString& piece) {
    QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, edit->property("length").toInt()),
                              Q_ARG(QString, piece));
  };
  for (int run = 0; run < 2 * kRepeats; ++run) {
    const int total = run % 2 == 0 ? kSmall : kLarge;
    const QString answer = sampleAnswer(total);
    const qsizetype from = total == kLarge && !full ? answer.size() - kStreamed : 0;
    edit->setProperty("text", answer.left(from));
    wait(1000);
    const Cost cost = stream(window, events(answer, from), append);
    std::printf("%.1f %.1f %d\n", cost.cpuMs, cost.wallMs, cost.frames);
    std::fflush(stdout);
    edit->setProperty("text", QString());
    wait(500);
  }
  return 0;
}

QString rectArg(const QRectF& r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  const QStringList args = app.arguments();
  const bool full = args.contains(QStringLiteral("--full"));
  if (const qsizetype at = args.indexOf(QStringLiteral("--peer")); at > 0)
    return peer(args.mid(at + 1), full);
  const bool oursOnly = args.contains(QStringLiteral("--ours"));
  const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
  const QString shots = shotsAt > 0 ? args.value(shotsAt + 1) : QString();

  Defaults& d = Defaults::standard();
  d.setString("localModel", "None");
  d.setFlag("isLocalGeneration", false);
  // CN_BENCH_APPEARANCE=dark (or light): the panel's appearance, for the shots.
  if (const QString look = qEnvironmentVariable("CN_BENCH_APPEARANCE"); !look.isEmpty())
    d.setString("appearance", look);
  QQmlEngine engine;
  ConversationViewModel conversation;
  ModelManager manager;
  FloatingPanel panel(&engine, nullptr, &manager, &conversation);
  QQuickItem* chatView = panel.chatView();
  if (!chatView) return 1;
  QMetaObject::invokeMethod(&panel, "showAndFocus", Q_ARG(quint32, 0));
  if (!QTest::qWaitForWindowExposed(&panel)) return 1;
  parkPointer();
  QObject* chatModel = chatView->property("viewModel").value<QObject*>();
  const auto named = [&](const char* name) {
    QQuickItem* found = chatView->findChild<QQuickItem*>(QLatin1String(name));
    if (!found) std::fprintf(stderr, "bench_streaming: no item %s\n", name);
    return found;
  };
  QQuickItem* border = named("loadingBorder");
  QQuickItem* response = named("responseView");
  if (!border || !response || !chatModel) return 1;
  auto* markdown = response->property("markdownView").value<QQuickItem*>();
  auto* scroller = response->property("scroller").value<QQuickItem*>();

  // With CN_BENCH_DETAIL: what changed in each frame of the streamed part
  // (the document, the follow glide's scroll position, the border's blobs),
  // to tell the frames the text asks for from those the border draws anyway.
  struct FrameCauses {
    int text = 0, scroll = 0, border = 0, none = 0;
    int updates = 0;
    qreal contentY = 0;
    int blobSteps = 0, seenSteps = 0;
  } causes;
  const bool detail = qEnvironmentVariableIsSet("CN_BENCH_DETAIL");
  if (detail) {
    if (auto* blobs = border->findChild<BlobModel*>())
      QObject::connect(blobs, &BlobModel::shownChanged, [&causes] { ++causes.blobSteps; });
    QObject* controller = markdown->property("controller").value<QObject*>();
    QObject::connect(&panel, &QQuickWindow::afterAnimating, [&causes, controller, scroller] {
      const int updates = controller->property("documentUpdates").toInt();
      const qreal y = scroller->property("contentY").toReal();
      if (updates != causes.updates) {
        ++causes.text;
      } else if (causes.blobSteps != causes.seenSteps) {
        ++causes.border;
      } else if (y != causes.contentY) {
        ++causes.scroll;
      } else {
        ++causes.none;
      }
      causes.updates = updates;
      causes.contentY = y;
      causes.seenSteps = causes.blobSteps;
    });
  }
  const auto waitRendered = [&] {
    for (int i = 0; i < 600 && !markdown->property("rendered").toBool(); ++i) wait(20);
  };
  Cost ours[2];
  Layout layout;
  for (int run = 0; run < 2 * kRepeats; ++run) {
    const int round = run % 2;
    const int total = round == 0 ? kSmall : kLarge;
    const QString answer = sampleAnswer(total);
    const qsizetype from = round == 1 && !full ? answer.size() - kStreamed : 0;
    auto* handler = new SendNivoltPromptHandler(QStringLiteral("1"));
    chatModel->setProperty("isResponseVisible", true);
    conversation.setState(ConversationState::generating);
    if (from > 0) conversation.setMessage(handler->update(StreamNivoltMessageType::token(answer.left(from))));
    waitRendered();
    wait(1000);
    causes.text = causes.scroll = causes.border = causes.none = causes.blobSteps = causes.seenSteps = 0;
    ours[round] = lower(
        ours[round], stream(&panel, events(answer, from), [&](const QString& piece) {
          std::shared_ptr<MessageRow> row = handler->update(StreamNivoltMessageType::token(piece));
          // As the view model does: the row is applied in a later turn.
          QMetaObject::invokeMethod(
              &conversation, [&conversation, row] { conversation.setMessage(row); }, Qt::QueuedConnection);
        }));
    if (detail)
      std::printf(
          "run %d: frames with a document edit %d, else the border moving %d, else a scroll step %d, "
          "nothing of these %d; the border stepped %d times\n",
          run, causes.text, causes.border, causes.scroll, causes.none, causes.blobSteps);
    if (run == 0) {
      // Where the peer puts its text and its border: as the panel does.
      layout.window = panel.size();
      layout.border = border->mapRectToScene(QRectF(0, 0, border->width(), border->height()));
      layout.answer = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
      for (const QVariant& c : border->property("colors").toList())
        layout.colors << c.value<QColor>().name(QColor::HexArgb);
    }
    if (!shots.isEmpty())
      panel.grabWindow().save(QDir(shots).filePath(QStringLiteral("panel-%1kb.png").arg(total / 1024)));
    conversation.setMessage(handler->settleAnswer());
    conversation.setState(ConversationState::loaded);
    waitRendered();
    wait(500);
    delete handler;
    chatModel->setProperty("isResponseVisible", false);
    conversation.clearMessage();
    wait(500);
  }

  Cost bare[2];
  if (!oursOnly) {
    QProcess peerProcess;
    peerProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList peerArgs{QStringLiteral("--peer"),
                         QStringLiteral("%1,%2").arg(layout.window.width()).arg(layout.window.height()),
                         rectArg(layout.border), rectArg(layout.answer), layout.colors.join(',')};
    if (full) peerArgs << QStringLiteral("--full");
    peerProcess.start(QCoreApplication::applicationFilePath(), peerArgs);
    peerProcess.waitForFinished(600000);
    const QStringList lines = QString::fromUtf8(peerProcess.readAllStandardOutput()).split('\n');
    for (int i = 0; i < 2 * kRepeats; ++i) {
      const QStringList v = lines.value(i).split(' ');
      bare[i % 2] = lower(bare[i % 2], {v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toInt()});
    }
  }

  std::printf("\nstreaming the mixed answer, 22 events/s of 16-60 characters, into a %dx%d window\n",
              layout.window.width(), layout.window.height());
  std::printf(
      "whole-process CPU over the streamed part, %% of one core, the lower of %d runs; frames a second and "
      "CPU ms a frame "
      "(without vertical sync the window draws as often as it is asked to)\n",
      kRepeats);
  std::printf("%-22s %8s %14s %7s %14s %16s\n", "answer", "panel", "bare TextEdit", "ratio", "frames/s",
              "ms/frame");
  bool met = true;
  const char* names[2] = {"10 KB", full ? "100 KB" : "100 KB (last 10 KB)"};
  for (int i = 0; i < 2; ++i) {
    const double ratio = bare[i].share() > 0 ? ours[i].share() / bare[i].share() : 0;
    std::printf("%-22s %7.1f%% %13.1f%% %7.2f %6.0f / %-6.0f %7.1f / %-7.1f\n", names[i],
                100 * ours[i].share(), 100 * bare[i].share(), ratio, ours[i].fps(), bare[i].fps(),
                ours[i].msPerFrame(), bare[i].msPerFrame());
    met = met && ratio > 0 && ratio <= kGoal;
  }
  std::printf("goal: ratio <= %.1f at both lengths: %s\n", kGoal, met ? "met" : "missed");
  return met ? 0 : 1;
}
