import QtQuick
import QtQuick.Controls.Basic
import OrvaleTamrik.Theme
import OrvaleTamrik.Training

// A footer button that opens a drop-up: 184 x 42, icon, title and a chevron turned while open;
// locked (disabled, 58 % opacity) while a run is in progress.
Item {
    id: button
    property string symbol
    property string title
    property string accessibleName
    property string helpText
    property bool isOpen: false
    property bool locked: false
    signal clicked()

    width: 184
    height: 42
    enabled: !locked
    opacity: locked ? 0.58 : 1
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: button.isOpen ? TrainingColors.selectedSurface
                             : (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.055 * 0.72) : Qt.rgba(0, 0, 0, 0.035 * 0.9))
        border.width: 1
        border.color: button.isOpen ? (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.72) : Qt.rgba(0, 0, 0, 0.60))
                                    : (TamrikTheme.dark ? Qt.rgba(1, 1, 1, 0.12 * 0.8) : Qt.rgba(0, 0, 0, 0.12 * 0.9))
        Behavior on color { ColorAnimation { duration: TrainingColors.duration(140); easing.type: Easing.OutCubic } }
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        TamrikSymbol {
            name: button.symbol
            size: TamrikTheme.calloutSize
            font.weight: Font.DemiBold
            color: TrainingColors.primaryText
            height: parent.height
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width - 16 - 2 * 8 - TamrikTheme.calloutSize - 14
            text: button.title
            font.family: TamrikTheme.fontFamily
            font.pixelSize: TamrikTheme.calloutSize
            font.weight: Font.Medium
            color: TrainingColors.primaryText
            elide: Text.ElideRight
            height: parent.height
            verticalAlignment: Text.AlignVCenter
        }
        TamrikSymbol {
            name: "chevron.down"
            size: TamrikTheme.captionSize + 2
            font.weight: Font.Bold
            color: TrainingColors.secondaryText
            height: parent.height
            rotation: button.isOpen ? 180 : 0
            Behavior on rotation { NumberAnimation { duration: TrainingColors.duration(140); easing.type: Easing.OutCubic } }
        }
    }
    HoverHandler { id: hover; enabled: true }
    TapHandler { enabled: !button.locked; onTapped: button.clicked() }
    TamrikHoverEffect { isEnabled: !button.locked; cornerRadius: 8 }
    // Not while its drop-up is open: standing above the button, the tooltip covered the drop-up's
    // last row, and the drop-up itself shows what the button is for.
    ToolTip.visible: hover.hovered && !button.isOpen
    ToolTip.text: helpText
    ToolTip.delay: 600
}
