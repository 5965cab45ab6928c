// What a writer of the defaults store leaves when it is killed: run as
//   write <file>   writes a chat history to the store at <file> without end
//   hold <file>    holds a lock file at <file> (as an earlier version's
//                  writer held the lock beside its own copy of the store)
// and prints "ready" once it has begun; it runs until it is killed.
#include <QCoreApplication>
#include <QLockFile>
#include <QThread>
#include <cstdio>

#include "platform/Defaults.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const auto ready = [] {
    std::puts("ready");
    std::fflush(stdout);
  };
  if (arguments.value(1) == QLatin1String("hold")) {
    QLockFile lock(arguments.value(2));
    if (!lock.tryLock(0)) return 1;
    ready();
    for (;;) QThread::sleep(1);
  }
  if (arguments.value(1) != QLatin1String("write")) return 2;
  Defaults defaults(arguments.value(2));
  QByteArray history(256 << 10, 'h');
  for (int n = 0;; ++n) {
    history[n % history.size()] = char('a' + n % 26);
    defaults.setData(QStringLiteral("stream_nivolt_message"), QByteArrayList{history});
    defaults.flush();
    if (n == 0) ready();
  }
}
