// Runs steps against the program's key store in a process of its own, on
// whatever session bus its environment names, and prints one line per step:
//   read     "read <ms> key=<key> problem=<why>"
//   write:K  "write <ms> stored=<0|1> problem=<why>"
//   prompt   "prompt <ms> <how a chat request ended>"
//   edit:K   "edit <ms> problem=<the pane's text> left=<the defaults key>"
//            (the General pane's key field edited to K)
//   queue    asks for reads and a write without waiting for them
//   flood:N  asks for N reads at once, quits the store (which answers the
//            reads still waiting at once) and prints "flood <ms> answered=<n>"
// and "quitting" before the application ends. The keys are test values.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>

#include "conversation/PostStream.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"
#include "settings/GeneralSettingsModel.h"

namespace {
void say(const QString& line) {
  std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SecureStore& store = SecureStore::shared();
  QObject context;
  for (const QString& step : app.arguments().mid(1)) {
    QElapsedTimer clock;
    clock.start();
    const auto ms = [&] { return QString::number(clock.elapsed()); };
    QEventLoop loop;
    if (step == QLatin1String("read")) {
      store.readApiKey(&context, [&](const QString& key, const QString& problem) {
        say(QStringLiteral("read %1 key=%2 problem=%3").arg(ms(), key, problem));
        loop.quit();
      });
    } else if (step.startsWith(QLatin1String("write:"))) {
      store.writeApiKey(step.mid(6), &context, [&](bool stored, const QString& problem) {
        say(QStringLiteral("write %1 stored=%2 problem=%3").arg(ms()).arg(int(stored)).arg(problem));
        loop.quit();
      });
    } else if (step == QLatin1String("prompt")) {
      auto* stream = new PostStream(&context);
      stream->postNivoltPrompt({std::nullopt, QStringLiteral("Hello"), std::nullopt});
      QObject::connect(stream, &PostStream::failed, &loop, [&](const FennickError& error) {
        say(QStringLiteral("prompt %1 failed: %2").arg(ms(), error.description()));
        loop.quit();
      });
      QObject::connect(stream, &PostStream::finished, &loop, [&] {
        say(QStringLiteral("prompt %1 finished").arg(ms()));
        loop.quit();
      });
      stream->start();
    } else if (step.startsWith(QLatin1String("edit:"))) {
      auto* general = new GeneralSettingsModel(&context);
      general->applyAPIKey(step.mid(5));
      QObject::connect(general, &GeneralSettingsModel::keyProblemChanged, &loop, &QEventLoop::quit);
      // The write's answer, heard after the store's other answers.
      store.readApiKey(&context, [&](const QString&, const QString&) { loop.quit(); });
      loop.exec();
      say(QStringLiteral("edit %1 problem=%2 left=%3")
              .arg(ms(), general->keyProblem(), Defaults::standard().string(SecureStore::defaultsKey(), {})));
      continue;
    } else if (step.startsWith(QLatin1String("flood:"))) {
      const int count = step.mid(6).toInt();
      int answered = 0;
      for (int n = 0; n < count; ++n)
        store.readApiKey(&context, [&](const QString&, const QString&) {
          if (++answered == count) loop.quit();
        });
      store.close(0);
      if (answered < count) loop.exec();
      say(QStringLiteral("flood %1 answered=%2").arg(ms()).arg(answered));
      continue;
    } else if (step == QLatin1String("queue")) {
      for (int n = 0; n < 3; ++n) store.readApiKey(&context, [](const QString&, const QString&) {});
      store.writeApiKey(QStringLiteral("sk-queued"));
      continue;
    } else {
      say(QStringLiteral("unknown step ") + step);
      return 2;
    }
    loop.exec();
  }
  say(QStringLiteral("quitting"));
  return 0;
}
