import QtQuick
import QtQuick.Shapes
import OrvaleTamrik.Theme

// A small indeterminate progress indicator: a turning three-quarter ring.
Item {
    id: spinner
    property color color: TamrikTheme.secondaryText
    property bool running: visible
    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Animation

    Shape {
        anchors.fill: parent
        antialiasing: true
        // Multisampled on the GPU; the software renderer draws no layer of a shape at all and
        // antialiases the path itself.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: Math.max(1.5, spinner.width / 8)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: spinner.width / 2 - 2
                radiusY: spinner.height / 2 - 2
                startAngle: 0
                sweepAngle: 270
            }
        }
    }
}
