import QtQuick
import OrvaleTamrik.Theme
import OrvaleTamrik.Workspace

// Hosts a stage view of another module by its QML type: it loads the type's file, hands it the
// inputs by name (on the view, else on its `model`) and connects the named actions to its
// signals. While the type is not in the build, a quiet card names the type and its inputs.
Item {
    id: host
    // "OrvaleTamrik/Training/qml/TrainingWorkspaceView.qml": the module path of the type.
    property string typePath
    property string typeName
    property var inputs: ({})
    // Signal name -> function.
    property var actions: ({})
    // Whether the inputs are the view's initial properties (they must then all be the view's
    // own); otherwise they are set right after its creation.
    property bool inputsAtCreation: true
    readonly property Item view: loader.item

    function targetOf(name) {
        if (!loader.item) return null
        if (name in loader.item) return loader.item
        if (loader.item.model && typeof loader.item.model === "object" && name in loader.item.model)
            return loader.item.model
        return null
    }
    function applyInputs() {
        for (const name in host.inputs) {
            const target = host.targetOf(name)
            if (target && target[name] !== host.inputs[name]) target[name] = host.inputs[name]
        }
    }
    function connectActions() {
        for (const name in host.actions) {
            const target = host.targetOf(name)
            if (target && typeof target[name] === "function" && typeof target[name].connect === "function")
                target[name].connect(host.actions[name])
        }
    }
    onInputsChanged: applyInputs()

    // The inputs are the view's initial properties, so a view that acts on a change of one (a
    // new export request, say) sees no change at its creation.
    Component.onCompleted: if (host.typePath.length > 0) loader.setSource("qrc:/qt/qml/" + host.typePath,
                                                                         host.inputsAtCreation ? host.inputs : {})

    Loader {
        id: loader
        anchors.fill: parent
        onLoaded: {
            host.applyInputs()
            host.connectActions()
        }
    }
    TamrikPanel {
        objectName: "hostedStandIn"
        anchors.fill: parent
        visible: loader.status === Loader.Error || (loader.status === Loader.Null && host.typePath.length > 0)
        padding: 20
        Column {
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: host.typeName
                font.family: TamrikTheme.fontFamily
                font.pixelSize: TamrikTheme.title3Size
                font.weight: Font.DemiBold
                color: TamrikTheme.primaryText
            }
            Repeater {
                model: Object.keys(host.inputs)
                Text {
                    required property string modelData
                    text: modelData + ": " + host.inputs[modelData]
                    textFormat: Text.PlainText
                    font.family: TamrikTheme.fontFamily
                    font.pixelSize: TamrikTheme.captionSize
                    color: WorkspaceLook.secondary
                    elide: Text.ElideRight
                    width: host.width - 40
                }
            }
        }
    }
}
