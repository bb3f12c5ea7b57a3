import QtQuick
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects
import OrvaleTamrik.Theme

// The rounded card screens group their content on: `panelFill` behind the padded content, a
// 1-point `hairline` outline over it, content clipped to the panel's rounded shape.
T.Pane {
    id: panel
    padding: 16
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    clip: true
    // The corners are cut through a mask of the panel's own shape; the software scene graph runs
    // no shader effects, so there the clip stays the bounding rectangle.
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && width > 0 && height > 0
    layer.effect: OpacityMask {
        maskSource: Rectangle {
            width: panel.width
            height: panel.height
            radius: TamrikTheme.cornerRadius
            antialiasing: true
        }
    }
    background: Rectangle {
        radius: TamrikTheme.cornerRadius
        color: TamrikTheme.panelFill
        border.width: 1
        border.color: TamrikTheme.hairline
        antialiasing: true
    }
}
