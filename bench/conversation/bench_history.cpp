// Return to request with a growing chat history: the time from sending a
// prompt (the previous answer is recorded, the prompt appended, the body
// built) to the request reaching the scripted server, with about 40 and 80
// earlier answers of 50 KB. The peer is the same step at the start.
// The history between the measured prompts is filled in directly.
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

// A 50 KB answer of short paragraphs in a few large events.
QList<QByteArray> answerEvents() {
  QByteArray paragraph = "The answer goes on, with \\\"quotes\\\" and a façade. ";
  QList<QByteArray> events;
  QByteArray content;
  for (int i = 0; content.size() < kAnswerBytes; ++i) {
    content += paragraph;
    if (i % 8 == 7) content += "\\n\\n";
    if (content.size() >= 10 * 1024) {
      events << "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
      content.clear();
    }
  }
  events << "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
  events << "data: [DONE]\n\n";
  return events;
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
      vm.sendPrompt(QStringLiteral("Please go on (%1).").arg(answers));
      inCall << double(clock.nsecsElapsed() - start) / 1e6;
      while (arrivedAt < 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
      times << double(arrivedAt - start) / 1e6;
      while (vm.state() != ConversationState::loaded)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (vm.assistantContent().size() < kAnswerBytes - 1024) return -1.0;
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
  std::printf("Return to request reaching the server (median of 5), history of 50 KB answers:\n");
  std::printf("  after 0 to 4 answers (peer):   %7.2f ms\n", one);
  std::printf("  after about 40 answers:        %7.2f ms (goal: at most %.0f ms); ratio to the peer %.2f\n",
              forty, kGoalMs, one > 0 ? forty / one : 0.0);
  std::printf("  after about 80 answers:        %7.2f ms (goal: at most %.1f ms above 40 answers)\n", eighty,
              kFlatMs);
  std::printf("  of which in the send call, after 40 answers: %.2f ms; stored history at the end: %.1f MB\n",
              fortyInCall, double(stored) / 1048576.0);
  const bool met = forty <= kGoalMs && eighty - forty <= kFlatMs;
  std::printf("%s\n", met ? "goals met" : "GOAL NOT MET");
  return met ? 0 : 1;
}
