#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QTimer>
#include <QVariantList>
#include <climits>
#include <utility>

#include "markdownview/MarkdownDocumentWriter.h"
#include "markdownview/MarkdownRenderer.h"
#include "platform/HeapTrim.h"
#include "rendering/AnswerText.h"

class MarkdownRenderWorker;

// What a view draws behind its text: code panels (with their copy buttons)
// and rules. Roles: kind (MarkdownDecoration::Kind), color, lineTop and
// linesHeight (the lines covered, in the text item's coordinates), and
// decorationIndex (its index among all the text's decorations). Geometry is
// worked out here, and only for rows an edit can have moved, so a growing
// answer does not make every panel ask the text item where it is. Only the
// decorations near the visible area are rows: a long answer's thousand code
// panels would otherwise each be an item in the scene.
class MarkdownDecorationModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
 public:
  enum Role { KindRole = Qt::UserRole + 1, ColorRole, YRole, HeightRole, IndexRole };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_count; }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The document changed from `changedFrom` on (-1: not at all).
  void setDecorations(const QList<MarkdownDecoration>& decorations, QTextDocument* doc, int changedFrom);
  // The same decorations; more of their text written from `changedFrom` on.
  void textChanged(QTextDocument* doc, int changedFrom);
  // The layout changed everywhere (a new width).
  void relayout(QTextDocument* doc);
  // The part of the text item on screen; one of negative height stands for
  // all of it.
  void setVisibleArea(const QRectF& area);
  const QList<MarkdownDecoration>& decorations() const { return m_decorations; }

 private:
  // Places the decorations whose text is written and which the edit from
  // `changedFrom` on may have moved, or whose shape changed.
  void place(QTextDocument* doc, int changedFrom, const QList<int>& reshaped);
  // Makes the rows the decorations near the visible area; `changed` are the
  // decorations whose data changed.
  void showNearVisibleArea(const QList<int>& changed);

  QList<MarkdownDecoration> m_decorations;
  QList<QRectF> m_geometry;
  QRectF m_visible{0, 0, 0, -1};
  int m_placed = 0;  // the first decorations, of text the document holds
  int m_first = 0;
  int m_count = 0;
};

// What MarkdownView does in C++: renders its text off the GUI thread into a
// document of its own, at most once per frame, rewriting only the paragraphs
// that changed, and gives the text item the paragraphs near what is on
// screen. The text item walks every paragraph of its document on each edit
// and frame, and draws every one a move of its viewport reaches: with a
// long answer's hundred thousand paragraphs the window stalled for seconds.
// Short answers (and views told no visible area) show whole.
class MarkdownViewController : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QVariantList fontGroup READ fontGroup WRITE setFontGroup NOTIFY fontGroupChanged)
  Q_PROPERTY(QColor inlineCodeTint READ inlineCodeTint WRITE setInlineCodeTint NOTIFY inlineCodeTintChanged)
  Q_PROPERTY(QString lightThemeName READ lightThemeName WRITE setLightThemeName NOTIFY lightThemeNameChanged)
  Q_PROPERTY(QString darkThemeName READ darkThemeName WRITE setDarkThemeName NOTIFY darkThemeNameChanged)
  Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY darkModeChanged)
  Q_PROPERTY(MarkdownDecorationModel* decorations READ decorations CONSTANT)
  // The part of the view on screen, in its coordinates; of negative height:
  // all of it.
  Q_PROPERTY(QRectF visibleArea READ visibleArea WRITE setVisibleArea NOTIFY visibleAreaChanged)
  // True once the document shows the current text and settings.
  Q_PROPERTY(bool rendered READ rendered NOTIFY renderedChanged)
  // How often the document was edited; tests and benchmarks count frames by it.
  Q_PROPERTY(int documentUpdates READ documentUpdates NOTIFY documentUpdated)
  // The bottom of the text's last line, in the view's coordinates.
  Q_PROPERTY(qreal textBottom READ textBottom NOTIFY textBottomChanged)
  // The height of the whole text, in the view's coordinates.
  Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged)
  // Where the text item goes: its first paragraph's place in the whole text.
  Q_PROPERTY(qreal windowTop READ windowTop NOTIFY windowTopChanged)
  // Whether some of the text is selected, held by the text item or not.
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged)
 public:
  explicit MarkdownViewController(QQuickItem* parent = nullptr);
  ~MarkdownViewController() override;

  QQuickTextDocument* document() const { return m_document; }
  void setDocument(QQuickTextDocument* document);
  QString text() const { return m_text.toString(); }
  void setText(const QString& text) { setAnswer(text); }
  // The text as it grows while an answer streams in: taking it copies
  // nothing, however long it is.
  void setAnswer(const AnswerText& text);
  QVariantList fontGroup() const { return m_fontGroup; }
  void setFontGroup(const QVariantList& group);
  QColor inlineCodeTint() const { return m_tint; }
  void setInlineCodeTint(const QColor& tint);
  QString lightThemeName() const { return m_lightTheme; }
  void setLightThemeName(const QString& name);
  QString darkThemeName() const { return m_darkTheme; }
  void setDarkThemeName(const QString& name);
  bool darkMode() const { return m_dark; }
  void setDarkMode(bool dark);
  MarkdownDecorationModel* decorations() { return &m_decorations; }
  QRectF visibleArea() const { return m_visibleArea; }
  void setVisibleArea(const QRectF& area);
  bool rendered() const { return m_rendered; }
  int documentUpdates() const { return m_updates; }
  qreal textBottom() const { return m_textBottom; }
  qreal contentHeight() const { return m_contentHeight; }
  qreal windowTop() const { return m_windowTop; }
  bool hasSelection() const { return m_selectionAnchor != m_selectionCursor; }
  // The whole rendering, laid out as the text item lays out its document.
  const QTextDocument& wholeDocument() const { return m_full; }
  // A heap trim waits for the document to stay unedited a while.
  bool heapTrimPending() const { return m_heapTrim.pending(); }

  // Puts the code of a code block (by its decoration row) on the clipboard.
  Q_INVOKABLE void copyCode(int index) const;
  Q_INVOKABLE QString code(int index) const;
  // The text item was laid out anew (its width changed).
  Q_INVOKABLE void relayoutDecorations();
  // Puts the selection on the clipboard when part of it lies outside the
  // text item's paragraphs; false when the text item holds all of it.
  Q_INVOKABLE bool copySelection();
  Q_INVOKABLE void deselect();
  // Opens a link of the answer in the browser or mail program; links of any
  // other scheme (files, programs) are not followed. False when not opened.
  Q_INVOKABLE bool openLink(const QString& link) const;
  // The address of the link under `point` (in the text item's coordinates),
  // or "". The text item's own hover does this by walking every block, and
  // the window hovers it again on each frame while the answer scrolls.
  Q_INVOKABLE QString linkAt(const QPointF& point) const;
  static bool isOpenableLink(const QUrl& url);

  // The style the settings give: the default fonts for an empty group, the
  // light or dark theme (the defaults when unnamed).
  MarkdownStyle style() const;

 signals:
  void documentChanged();
  void textChanged();
  void fontGroupChanged();
  void inlineCodeTintChanged();
  void lightThemeNameChanged();
  void darkThemeNameChanged();
  void darkModeChanged();
  void visibleAreaChanged();
  void renderedChanged();
  void documentUpdated();
  void textBottomChanged();
  void contentHeightChanged();
  void windowTopChanged();
  void hasSelectionChanged();

 protected:
  void componentComplete() override;
  void updatePolish() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void requestRendering(bool settled = false);
  void styleChanged();
  void onReady();
  void applySnapshot();
  // `wrote`: this frame edited the document already.
  bool restyleNext(bool wrote);
  void setRendered(bool rendered);
  // A slice of text written took `ns`, its layout included.
  void followWriteCost(qint64 ns);
  void updateTextBottom();
  // Lays the whole rendering out as the text item lays out its own.
  void followViewLayout();
  // Brings the text item's paragraphs up to date with the rendering and the
  // visible area.
  void updateWindow();
  // Whole paragraphs [first, last end) of the rendering the text item holds.
  std::pair<int, int> wantedWindow() const;
  void showSelection();
  void setSelection(int anchor, int cursor);
  QTextDocument* viewDocument() const { return m_document ? m_document->textDocument() : nullptr; }

 private slots:
  // The user changed the text item's selection.
  void viewSelectionChanged();

 private:
  QPointer<QQuickTextDocument> m_document;
  QPointer<QQuickItem> m_edit;
  QTextDocument m_full;
  // The text item holds the rendering's paragraphs [m_windowStart,
  // m_windowEnd); an end of -1 when it must be written afresh.
  int m_windowStart = 0;
  int m_windowEnd = -1;
  // The whole rendering changed from here on since the window was written.
  int m_changedFrom = INT_MAX;
  bool m_writingWindow = false;
  // In the whole rendering, so that it outlasts the window's moves.
  int m_selectionAnchor = 0;
  int m_selectionCursor = 0;
  qint64 m_writeBudgetNs = 2'000'000;
  qreal m_windowTop = 0;
  qreal m_contentHeight = 0;
  AnswerText m_text;
  QVariantList m_fontGroup;
  QColor m_tint;
  QString m_lightTheme;
  QString m_darkTheme;
  bool m_dark = false;
  MarkdownStyle m_style;
  MarkdownDecorationModel m_decorations;
  QRectF m_visibleArea{0, 0, 0, -1};
  MarkdownRenderWorker* m_worker = nullptr;
  MarkdownDocumentWriter m_writer;
  QTimer m_settle;
  // Once the frames after a long answer's replacement dropped what drew it.
  HeapTrim m_heapTrim{std::chrono::milliseconds(400)};
  quint64 m_requested = 0;
  quint64 m_applied = 0;  // the last rendering put into the document
  bool m_rendered = true;
  bool m_applyPending = false;
  int m_updates = 0;
  qreal m_textBottom = 0;
};
