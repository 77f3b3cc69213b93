// The rows of a gang update in the patch-package dialog: one row per hub with
// its location, serial, firmware before and after, its own progress bar and
// its own state, in location order. It holds eight rows without scrolling and
// scrolls beyond. Lives on the window's thread only: the hub threads' changes
// reach it through the dialog's posted messages.
#pragma once

#include <QColor>
#include <QScrollArea>
#include <QString>

#include <cstddef>
#include <vector>

#include "devices/runs/run_views.h"

class QGridLayout;
class QLabel;
class QProgressBar;

class GangRows final : public QScrollArea {
 public:
  // The rows a station usually has; more scroll.
  static constexpr int kRowsShown = 8;

  // `station`: the rows are a line station's slots, each labelled by its
  // number and place, with a column of the units it has had.
  explicit GangRows(QWidget* parent, bool station = false);

  // Keeps the rows under `top` of the parent window, `side` pixels from its
  // left and right and from its bottom, whatever size the window takes.
  void FollowWindow(int top, int side);
  // The width that shows every column whole, a failure's usual text
  // included.
  int WidthWanted() const;

  // Shows `view` in hub `hub`'s row, adding rows up to it; `pass` and `fail`
  // are the colours of a passed and a failed state.
  void Show(size_t hub, const GangHub& view, const QColor& pass, const QColor& fail);

  // The height that shows `rows` rows and the header without scrolling.
  int HeightFor(int rows) const;

  // What a row shows, for whoever inspects the window (tests, screenshots).
  int rowCount() const { return static_cast<int>(m_rows.size()); }
  QLabel* location(int row) const { return m_rows.at(static_cast<size_t>(row)).location; }
  QLabel* serial(int row) const { return m_rows.at(static_cast<size_t>(row)).serial; }
  QLabel* firmware(int row) const { return m_rows.at(static_cast<size_t>(row)).firmware; }
  QProgressBar* progress(int row) const { return m_rows.at(static_cast<size_t>(row)).progress; }
  QLabel* state(int row) const { return m_rows.at(static_cast<size_t>(row)).state; }

  // Shows a slot's row: its label, its unit's view with `state` in `colour`
  // (invalid: the ordinary text colour), and its units.
  void ShowSlot(size_t slot, const QString& label, const GangHub& view, const QString& state,
                const QColor& colour, const QString& units);
  QLabel* units(int row) const { return m_rows.at(static_cast<size_t>(row)).units; }

  // What the operator reads for a hub's state.
  static QString StateText(const GangHub& view);

 private:
  struct Row {
    QLabel* location = nullptr;
    QLabel* serial = nullptr;
    QLabel* firmware = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* state = nullptr;
    QLabel* units = nullptr;
  };

  void AddRowsUpTo(size_t row);
  void ShowRow(size_t row, const GangHub& view, const QString& state, const QColor& colour);

  QLabel* AddLabel(QWidget* owner, QGridLayout* grid, int row, int column, const QString& text);
  // The same columns for the header and the rows, so that they line up.
  void SetUpColumns(QGridLayout* grid) const;
  int ColumnWidth(int column) const;
  int RowHeight() const;
  void PlaceHeader();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  QWidget* m_header = nullptr;
  QWidget* m_content = nullptr;
  QGridLayout* m_grid = nullptr;
  bool m_station = false;
  int m_top = -1;
  int m_side = 0;
  std::vector<Row> m_rows;
};
