pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes

// Stands in for the card stack until it lands: of its child cards the selected
// one in front, the others hidden; each change of "isLocalGeneration" moves
// to the neighbouring card.
Item {
    id: stack

    property int selectedIndex: 0
    default property alias cards: box.data

    implicitHeight: box.children.length > selectedIndex && selectedIndex >= 0
                    ? box.children[selectedIndex].implicitHeight : 0

    Item {
        id: box
        width: stack.width
        height: stack.height
        onChildrenChanged: stack.place()
    }
    onSelectedIndexChanged: place()
    onWidthChanged: place()

    function place() {
        for (let i = 0; i < box.children.length; ++i) {
            const card = box.children[i]
            card.width = stack.width
            card.opacity = i === stack.selectedIndex ? 1 : 0
            card.z = i === stack.selectedIndex ? 1 : 0
        }
    }

    SettingValue {
        key: "isLocalGeneration"
        fallback: false
        onValueChanged: {
            const last = box.children.length - 1
            stack.selectedIndex = Math.max(0, Math.min(last, stack.selectedIndex + (stack.selectedIndex === last ? -1 : 1)))
        }
    }
}
