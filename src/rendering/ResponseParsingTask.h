#pragma once

#include <QList>
#include <QString>
#include <memory>

class QThread;

#include "rendering/ParserResult.h"

class MarkdownAttributedStringParser;

// Turns one streamed answer into its segments. The prompt handler makes one task
// per answer and calls it after every token with the whole answer so far:
//
//   ResponseParsingTask task(isDarkMode);                      // once per answer
//   QList<ParserResult> segments = task.parserResults(answer);  // after each token
//
// The segments always equal those of rendering the whole answer afresh; blocks
// that did not change since the last call come from a cache, so a token costs
// about the same however long the answer is. Every call returns new segments
// (new ids, new strings the caller may extend in place). Use a task on one
// thread at a time.
class ResponseParsingTask {
 public:
  explicit ResponseParsingTask(bool isDarkMode);
  // Renders with the given renderer (a subclass may restyle the nodes) instead
  // of a default one made on first use.
  explicit ResponseParsingTask(std::unique_ptr<MarkdownAttributedStringParser> parser);
  ~ResponseParsingTask();
  ResponseParsingTask(const ResponseParsingTask&) = delete;
  ResponseParsingTask& operator=(const ResponseParsingTask&) = delete;

  bool isDarkMode() const { return m_isDarkMode; }

  // The renderer of this answer, made on first use.
  MarkdownAttributedStringParser& markdownParser();

  // Parses `markdown` and splits it into segments. `ended` says the answer is
  // complete (the stream has ended): a code block left open at its end is
  // then coloured as a whole, as a closed one is.
  QList<ParserResult> parserResults(const QString& markdown, bool ended = false);

  // The program is quitting: every render, on any thread, stops at its next
  // node and returns what it has, so quitting need not wait for a long
  // answer. For good.
  static void stopAll();
  // A low-priority thread for renders, named `name`. Quitting stops any render
  // under way at its next node and waits for it a moment, not for the whole
  // of a long answer, and not at all for a render stuck beyond that.
  static QThread* startRenderingThread(const QString& name);
  static bool stopping();
  // A rendering thread did not stop when the program quit: it still runs, and
  // what it uses must not be torn down under it. The program ends at once.
  static bool renderingLeftRunning();

 private:
  struct Cache;
  bool m_isDarkMode;
  std::unique_ptr<MarkdownAttributedStringParser> m_markdownParser;
  std::unique_ptr<Cache> m_cache;
};
