/*
 * Builds a Markdown answer of a chosen length by appending numbered steps until the text is long
 * enough. Each step holds a heading, two prose paragraphs and a code block, and some steps also
 * hold a list, a table or a quote. The result is then cut to exactly the requested size.
 */
#pragma once

// A long answer of the kind a chat model writes: headings, prose with inline
// code and links, code blocks in three languages, lists, tables and quotes.

#include <QString>
#include <QStringList>

inline QString sampleAnswer(int targetChars) {
  const QStringList prose = {
      QStringLiteral(
          "The function reads the file once and keeps the parsed rows in memory, so later lookups are "
          "cheap. When the input changes, call *reload* to refresh the cache; it returns **false** when "
          "the file cannot be read."),
      QStringLiteral(
          "Note that `std::map` keeps its keys sorted, which costs a little on insertion but makes range "
          "queries easy. See [the reference](https://en.cppreference.com/w/cpp/container/map) for details."),
      QStringLiteral(
          "In practice the difference is small for a few thousand entries — measure before you switch, "
          "and prefer the clearer code until a profile says otherwise."),
  };
  const QStringList code = {
      QStringLiteral(
          "```python\nimport csv\n\n\ndef load(path) -> list[list[str]]:\n    \"\"\"Read rows from a CSV "
          "file.\"\"\"\n"
          "    with open(path, newline='') as f:\n        return [row for row in csv.reader(f)]\n\n\n"
          "if __name__ == '__main__':\n    rows = load('data.csv')  # sample input\n"
          "    print(len(rows), 'rows')\n```"),
      QStringLiteral(
          "```cpp\n#include <map>\n#include <string>\n\nint main() {\n  std::map<std::string, int> counts;\n"
          "  for (const auto& word : {\"a\", \"b\", \"a\"}) {\n    ++counts[word];  // count each word\n  }\n"
          "  return counts.size() == 2 ? 0 : 1;\n}\n```"),
      QStringLiteral(
          "```javascript\nconst total = items\n  .filter((item) => item.price > 10)\n"
          "  .map((item) => item.price * item.quantity)\n  .reduce((sum, value) => sum + value, 0);\n"
          "console.log(`Total: ${total}`);\n```"),
  };
  const QString list = QStringLiteral(
      "1. Open the settings.\n2. Choose **Accounts**, then *Add*.\n   - Enter the name.\n   - Enter the "
      "`token`.\n"
      "3. Save and restart.");
  const QString table = QStringLiteral(
      "| Option | Default | Meaning |\n|---|:---:|---|\n| `timeout` | 30 | Seconds before giving up |\n"
      "| `retries` | 3 | Attempts after a failure |\n| `verbose` | false | Log every request |");
  const QString quote =
      QStringLiteral("> A quoted remark with `code` and a [link](https://example.org).\n>\n> Second line.");

  QString out;
  // The length is checked before each step, so a target of zero or less gives an empty string. The
  // final step can run past the target.
  for (int i = 0; out.size() < targetChars; ++i) {
    out += QStringLiteral("## Step %1\n\n").arg(i + 1);
    // Prose and code rotate by step: step 4 takes prose[1] and code[1].
    out += prose[i % prose.size()] + QStringLiteral("\n\n");
    out += code[i % code.size()] + QStringLiteral("\n\n");
    // The list appears on even steps, the table on every third step and the quote on every fourth.
    // Step 0 carries all three, and so does step 12.
    if (i % 2 == 0) out += list + QStringLiteral("\n\n");
    if (i % 3 == 0) out += table + QStringLiteral("\n\n");
    if (i % 4 == 0) out += quote + QStringLiteral("\n\n");
    // The next paragraph in the rotation, so the two paragraphs of a step always differ.
    out += prose[(i + 1) % prose.size()] + QStringLiteral("\n\n");
  }
  // The cut can land inside a code fence or a table, leaving that block unclosed at the end.
  return out.left(targetChars);
}
