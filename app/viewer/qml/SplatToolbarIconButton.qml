import QtQuick
import QtQuick.Controls
import OrvaleTamrik.Theme

// An icon-only button of the viewer toolbar; blue while its feature is on (when it tints).
AbstractButton {
    id: button
    property string symbol
    property bool isOn: false
    property bool tintsWhenOn: false
    property string tooltip

    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: isOn
    Accessible.checked: isOn
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tooltip

    contentItem: TamrikSymbol {
        name: button.symbol
        size: 17
        font.weight: Font.DemiBold
        color: button.isOn && button.tintsWhenOn ? TamrikTheme.accent : Qt.rgba(1, 1, 1, 0.84)
    }
    background: Item {}
    TamrikHoverEffect {
        isEnabled: true
        cornerRadius: 7
    }
}
