// Return to request with a growing chat history: the GUI thread's time from
// sending a prompt (the previous answer is recorded, the prompt appended,
// the body built) to the request reaching the scripted server, with about 40
// and 80 earlier answers of 50 KB. The peer is the same step at the start.
// Sending the body itself is the network thread's and the server's work.
// The history between the measured prompts is filled in directly.
#include <time.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "ScriptedHttpServer.h"
#include "conversation/ConversationViewModel.h"
#include "conversation/DataService.h"
#include "platform/Defaults.h"

namespace {
constexpr int kRounds = 5;
constexpr int kAnswerBytes = 50 * 1024;
constexpr double kGoalMs = 16.0;
// Flat: 40 more answers may add at most this much.
constexpr double kFlatMs = 2.0;

// A 50 KB answer of short paragraphs in one event: the rendering of the
// answer is not what is measured here.
QList<QByteArray> answerEvents() {
  const QByteArray paragraph = "The answer goes on, with \\\"quotes\\\" and a façade. ";
  QByteArray content;
  for (int i = 0; content.size() < kAnswerBytes; ++i) {
    content += paragraph;
    if (i % 8 == 7) content += "\\n\\n";
  }
  return {"data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n", "data: [DONE]\n\n"};
}

// CPU time of the calling thread.
qint64 threadNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(QList<double> v) {
  std::sort(v.begin(), v.end());
  return v.isEmpty() ? 0 : v.at(v.size() / 2);
}
}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  std::atomic<qint64> arrivedAt{-1};
  const QList<QByteArray> events = answerEvents();
  ScriptedHttpServer server;
  server.setHandler([&](const RecordedRequest& r) {
    if (r.path() != "/v1/chat/completions") return ScriptedResponse::json("[]");
    arrivedAt = clock.nsecsElapsed();
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);  // wakes the waiting loop
    return ScriptedResponse::events(events);
  });
  qputenv("CHATNIVOLT_NIVOLT_BASE_URL", server.url().toEncoded());
  qputenv("CHATNIVOLT_HUB_BASE_URL", server.url().toEncoded());
  DataService::removeNivoltMessages();
  DataService::saveActiveNivoltModel(ActiveNivoltModel(QStringLiteral("tiny"), false));

  ConversationViewModel vm;
  QString filler;
  while (filler.size() < kAnswerBytes) filler += QStringLiteral("An earlier answer, filled in. ");
  int answers = 0;
  QList<double> inCall;
  // Median milliseconds of kRounds prompts, each after a 50 KB answer.
  const auto measure = [&](int earlierAnswers) {
    QList<StreamNivoltMessage> earlier;
    for (; answers < earlierAnswers - kRounds / 2; ++answers)
      earlier << StreamNivoltMessage{QStringLiteral("user"), QStringLiteral("Go on.")}
              << StreamNivoltMessage{QStringLiteral("assistant"), filler};
    DataService::appendNivoltMessages(earlier);
    QList<double> times;
    inCall.clear();
    for (int i = 0; i < kRounds; ++i, ++answers) {
      arrivedAt = -1;
      const qint64 start = clock.nsecsElapsed();
      const qint64 cpuStart = threadNanoseconds();
      vm.sendPrompt(QStringLiteral("Please go on (%1).").arg(answers));
      inCall << double(clock.nsecsElapsed() - start) / 1e6;
      while (arrivedAt < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      times << double(threadNanoseconds() - cpuStart) / 1e6;
      while (vm.state() != ConversationState::loaded)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (vm.assistantContent().size() < kAnswerBytes * 9 / 10) {
        std::printf("answer %d: %lld characters, state %d\n", answers,
                    qlonglong(vm.assistantContent().size()), int(vm.state()));
        return -1.0;
      }
    }
    return median(times);
  };
  const double one = measure(0);
  const double forty = measure(40);
  const double fortyInCall = median(inCall);
  const double eighty = measure(80);
  Defaults::standard().flush();
  const qsizetype stored = Defaults::standard().data(QStringLiteral("stream_nivolt_message")).value().size();
  if (one < 0 || forty < 0 || eighty < 0) {
    std::printf("an answer did not arrive whole\n");
    return 1;
  }
  std::printf(
      "GUI-thread time from Return to the request reaching the server (median of %d),\n"
      "history of 50 KB answers:\n",
      kRounds);
  std::printf("  after 0 to 4 answers (peer):   %7.2f ms\n", one);
  std::printf("  after about 40 answers:        %7.2f ms (goal: at most %.0f ms); ratio to the peer %.2f\n",
              forty, kGoalMs, one > 0 ? forty / one : 0.0);
  std::printf("  after about 80 answers:        %7.2f ms (goal: at most %.1f ms above 40 answers)\n", eighty,
              kFlatMs);
  std::printf("  wall time of the send call, after 40 answers: %.2f ms; stored history at the end: %.1f MB\n",
              fortyInCall, double(stored) / 1048576.0);
  const bool met = forty <= kGoalMs && eighty - forty <= kFlatMs;
  std::printf("%s\n", met ? "goals met" : "GOAL NOT MET");
  return met ? 0 : 1;
}
