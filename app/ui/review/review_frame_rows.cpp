/*
 * Matches the stored rows with a fresh list of frame maps by id, so that views get row signals
 * instead of a reset wherever the order allows it. update() drops vanished rows, checks the order
 * of the rest, then inserts and edits in one forward walk; each stage relies on the one before.
 */
#include "app/ui/review/review_frame_rows.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ot {

// A missing or non-numeric id reads as 0, so two such frames count as duplicates and make update()
// reset.
std::int64_t ReviewFrameRows::idOf(const QVariantMap& frame) { return frame.value("id").toLongLong(); }

void ReviewFrameRows::update(const QVariantList& frames) {
  std::vector<QVariantMap> wanted;
  wanted.reserve(static_cast<std::size_t>(frames.size()));
  for (const QVariant& frame : frames) wanted.push_back(frame.toMap());

  // 1. Rows whose frame went, from the back so the rows before keep their numbers.
  std::unordered_set<std::int64_t> wantedIDs;
  for (const QVariantMap& frame : wanted) wantedIDs.insert(idOf(frame));
  for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
    if (wantedIDs.contains(idOf(rows_[static_cast<std::size_t>(row)]))) continue;
    // Neighbouring vanished rows go as one range: with ids 1, 2, 3, 4 and only 1 and 4 wanted,
    // rows 1 to 2 leave in a single removal.
    int first = row;
    while (first > 0 && !wantedIDs.contains(idOf(rows_[static_cast<std::size_t>(first - 1)]))) --first;
    beginRemoveRows({}, first, row);
    rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
    endRemoveRows();
    row = first;
  }

  // The kept frames in a new order (frames are listed in capture order, so this is rare): one
  // reset rather than a chain of moves.
  std::unordered_map<std::int64_t, std::size_t> wantedPosition;
  for (std::size_t index = 0; index < wanted.size(); ++index) wantedPosition.emplace(idOf(wanted[index]), index);
  // at() cannot throw here, because the rows left after the removals all have a wanted id.
  const bool inOrder = std::is_sorted(rows_.begin(), rows_.end(), [&](const QVariantMap& a, const QVariantMap& b) {
    return wantedPosition.at(idOf(a)) < wantedPosition.at(idOf(b));
  });
  // emplace keeps the first position of a repeated id, so a smaller map reveals duplicates, which
  // the walk below could not match by id.
  if (!inOrder || wantedPosition.size() != wanted.size()) {
    beginResetModel();
    rows_ = std::move(wanted);
    endResetModel();
    return;
  }

  // 2. New frames at their places, 3. changed values in place.
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    const int row = static_cast<int>(index);
    if (index < rows_.size() && idOf(rows_[index]) == idOf(wanted[index])) {
      if (rows_[index] != wanted[index]) {
        rows_[index] = wanted[index];
        emit dataChanged(this->index(row), this->index(row), {frameRole});
      }
      continue;
    }
    // A mismatch here means a new frame: rows 1, 3 against wanted 1, 2, 3 differ at index 1, so 2
    // goes in and 3 matches at index 2.
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, wanted[index]);
    endInsertRows();
  }
}

int ReviewFrameRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ReviewFrameRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const QVariantMap& frame = rows_[static_cast<std::size_t>(index.row())];
  if (role == frameRole) return frame;
  if (role == frameIDRole) return frame.value("id");
  return {};
}

QHash<int, QByteArray> ReviewFrameRows::roleNames() const {
  return {{frameRole, "frame"}, {frameIDRole, "frameID"}};
}

}  // namespace ot
