import QtQuick
import OrvaleTamrik.Training

// The common look of the two drop-ups: 184 points wide, 8 points of padding, the panel surface
// with its border.
Rectangle {
    default property alias rows: column.data
    width: 184
    height: column.implicitHeight + 16
    radius: 10
    color: TrainingColors.panelSurface
    border.width: 1
    border.color: TrainingColors.panelBorder
    Column {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6
    }
}
