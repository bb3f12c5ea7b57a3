import QtQuick
import QtQuick.Layouts
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The bar across the review: the mode switch, the 3D navigation controls in the 3D mode, and
// "Reconstruct Again".
Rectangle {
    id: bar
    required property ReconstructionReviewModel review
    implicitHeight: 50
    color: TamrikTheme.reviewBar

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 10

        // The mode switch: 4 buttons of 88 x 32 on a well.
        Rectangle {
            objectName: "reviewModeSwitch"
            implicitWidth: switchRow.implicitWidth + 6
            implicitHeight: switchRow.implicitHeight + 6
            radius: 8
            color: TamrikTheme.reviewWell
            Row {
                id: switchRow
                x: 3
                y: 3
                spacing: 2
                Repeater {
                    model: [
                        { mode: "review", title: "Photos", symbol: "photo.stack" },
                        { mode: "report", title: "Report", symbol: "doc.text.magnifyingglass" },
                        { mode: "threeD", title: "3D", symbol: "cube.transparent" },
                        { mode: "health", title: "Health", symbol: "point.topleft.down.curvedto.point.bottomright.up" }
                    ]
                    delegate: ReviewModeButton {
                        required property var modelData
                        objectName: "reviewMode_" + modelData.mode
                        title: modelData.title
                        symbol: modelData.symbol
                        isSelected: bar.review.mode === modelData.mode
                        onActivated: bar.review.mode = modelData.mode
                    }
                }
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        SceneNavigationControls {
            visible: bar.review.mode === "threeD"
            review: bar.review
        }
        TamrikSecondaryButton {
            objectName: "reconstructAgain"
            text: "Reconstruct Again"
            symbol: "arrow.clockwise"
            isFilled: false
            onClicked: bar.review.reconstructAgain()
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: TamrikTheme.hairline
    }
}
