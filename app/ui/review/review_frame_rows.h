#pragma once
// The review's frames as list rows that stay put: a rebuild of the frames (a photo discarded, the
// health report arriving) changes the rows whose frame changed, removes the frames that went and
// inserts the new ones, so a strip keeps its tiles and its scroll position. Each row carries its
// frame's values (id, index, imageName, imagePath, accessPath, hasImage, state, reason, pillText,
// pillSymbol) as the role "frame" and its id as "frameID".

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <vector>

namespace ot {

class ReviewFrameRows : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { frameRole = Qt::UserRole + 1, frameIDRole };

  explicit ReviewFrameRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  // Makes the rows those of `frames` (each a map with an "id"), row by row.
  void update(const QVariantList& frames);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  static std::int64_t idOf(const QVariantMap& frame);

  std::vector<QVariantMap> rows_;
};

}  // namespace ot
