import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme

// The bar over a finished run's report or notice with "Reconstruct Again".
Rectangle {
    id: bar
    signal reconstruct()
    implicitHeight: 50
    color: TamrikTheme.panelFill
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        Item { Layout.fillWidth: true }
        TamrikSecondaryButton {
            objectName: "reconstructAgain"
            text: "Reconstruct Again"
            symbol: "arrow.clockwise"
            isFilled: false
            onClicked: bar.reconstruct()
        }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: TamrikTheme.hairline }
}
