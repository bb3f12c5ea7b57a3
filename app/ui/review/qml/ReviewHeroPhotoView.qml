import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme
import OrvaleTamrik.Review

// The large picture of the shown photo with its verdict and "Discard".
Rectangle {
    id: hero
    required property ReconstructionReviewModel review
    readonly property var frame: review.selectedFrame
    radius: 10
    color: TamrikTheme.reviewWell
    border.width: 1
    border.color: TamrikTheme.reviewPanelBorder
    clip: true

    ReviewImageView {
        objectName: "heroImage"
        anchors.fill: parent
        anchors.margins: 4
        imagePath: hero.frame.imagePath || ""
        accessPath: hero.frame.accessPath || ""
        targetSize: Qt.size(1600, 1000)
        fill: false
        symbolSize: 32
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 1
        radius: 10
        gradient: Gradient {
            GradientStop { position: 0.5; color: "transparent" }
            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.72) }
        }
    }
    // The photo's name above its verdict: the person's own file, not staging's copy.
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 14
        spacing: 12
        Text {
            objectName: "heroPhotoName"
            width: parent.width
            visible: text.length > 0
            textFormat: Text.PlainText
            text: hero.frame.photoName || ""
            elide: Text.ElideMiddle
            font.pixelSize: TamrikTheme.calloutSize
            font.bold: true
            color: "white"
            style: Text.Raised
            styleColor: Qt.rgba(0, 0, 0, 0.35)
        }
        Row {
            spacing: 8
            ReviewStatePill {
                objectName: "heroPill"
                state: hero.frame.state || 0
                text: hero.frame.pillText || ""
                symbol: hero.frame.pillSymbol || ""
            }
            Rectangle {
                objectName: "discardButton"
                visible: hero.frame.hasImage === true
                implicitWidth: discardRow.implicitWidth + 24
                implicitHeight: 36
                anchors.verticalCenter: parent.verticalCenter
                radius: 8
                color: Qt.rgba(0, 0, 0, 0.54)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.18)
                Accessible.role: Accessible.Button
                Accessible.name: "Discard"
                Accessible.onPressAction: hero.review.discardSelected()
                Row {
                    id: discardRow
                    anchors.centerIn: parent
                    spacing: 6
                    TamrikSymbol { name: "minus.circle"; size: 14; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        textFormat: Text.PlainText
                        text: "Discard"
                        font.pixelSize: TamrikTheme.calloutSize
                        font.bold: true
                        color: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                HoverHandler { id: discardHover }
                TapHandler { onTapped: hero.review.discardSelected() }
                TamrikHoverEffect { cornerRadius: 8 }
                ToolTip.visible: discardHover.hovered
                ToolTip.delay: 700
                ToolTip.text: "Discard this photo from the next reconstruction and training run"
            }
        }
    }
}
