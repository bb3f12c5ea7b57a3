import QtQuick
import QtQuick.Templates as T
import OrvaleTamrik.Theme

// The rounded card screens group their content on: `panelFill` behind the padded content, a
// 1-point `hairline` outline over it, content clipped to the panel.
T.Pane {
    id: panel
    padding: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    clip: true
    background: Rectangle {
        radius: TamrikTheme.cornerRadius
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
        antialiasing: true
    }
}
