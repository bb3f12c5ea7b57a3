import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import OrvaleTamrik.Theme

// The one empty state of the report and health screens: a symbol (or a spinner), a title, an
// optional description and an optional action button, centred.
Item {
    id: state
    property string symbol
    property string title
    property string description
    property bool busy: false
    property string actionTitle
    property string actionSymbol
    signal action()
    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        spacing: 8
        TamrikSpinner {
            visible: state.busy
            Layout.alignment: Qt.AlignHCenter
        }
        TamrikSymbol {
            visible: !state.busy && state.symbol.length > 0
            Layout.alignment: Qt.AlignHCenter
            name: state.symbol
            size: 34
            color: TamrikTheme.secondaryText
        }
        Text {
            textFormat: Text.PlainText
            objectName: "emptyStateTitle"
            visible: state.title.length > 0
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: state.title
            wrapMode: Text.WordWrap
            font.pixelSize: TamrikTheme.title3Size
            font.bold: true
            color: TamrikTheme.primaryText
        }
        Text {
            textFormat: Text.PlainText
            objectName: "emptyStateDescription"
            visible: state.description.length > 0
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: state.description
            wrapMode: Text.WordWrap
            font.pixelSize: TamrikTheme.calloutSize
            color: TamrikTheme.secondaryText
        }
        TamrikSecondaryButton {
            objectName: "emptyStateAction"
            visible: state.actionTitle.length > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: state.actionTitle
            symbol: state.actionSymbol
            onClicked: state.action()
        }
    }
}
