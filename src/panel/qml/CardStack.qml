pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Themes
import ChatNivolt.Panel

// Cards on top of each other, the selected one in front. Give the cards as
// components (`cards: [a, b]`) or as child items. Every change of the
// "isLocalGeneration" setting flips to the neighbouring card; `flip()` does the
// same. `selectedIndex` is two-way: keep the owner in step with
//     selectedIndex: owner.cardIndex
//     onSelectedIndexChanged: owner.cardIndex = selectedIndex
// (the stack's own writes do not break the owner's binding).
Item {
    id: stack

    property list<Component> cards
    default property list<Item> cardItems
    property alias selectedIndex: layout.selectedIndex
    readonly property alias animating: layout.animating

    function flip() { layout.flip() }

    implicitWidth: largest("implicitWidth")
    implicitHeight: largest("implicitHeight")

    function largest(what) {
        let size = 0
        for (let i = 0; i < repeater.count; ++i) {
            const card = repeater.itemAt(i)
            if (card && card.content) size = Math.max(size, card.content[what])
        }
        return size
    }

    CardStackModel {
        id: layout
        count: stack.cards.length > 0 ? stack.cards.length : stack.cardItems.length
        containerHeight: stack.height
    }

    Connections {
        target: ViewSettings
        function onIsLocalGenerationChanged() { stack.flip() }
    }

    // The usual ease-in-out curve.
    component Eased: NumberAnimation {
        duration: layout.flipMilliseconds
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }

    component Spring: SpringAnimation {
        spring: layout.springConstant
        damping: layout.springDamping
        epsilon: 0.002
    }

    component StackedCard: Item {
        id: card

        required property int index
        required property real offsetY
        required property real cardScale
        required property real cardOpacity
        required property real depth
        // (No ?? or ?. here: Qt 6.4's compiled bindings get them wrong.)
        property Item content: stack.cards.length > 0 ? loader.item
                             : index < stack.cardItems.length ? stack.cardItems[index] : null

        width: stack.width
        height: stack.height
        z: depth
        // A faded-out card is not there: it takes no clicks and no focus.
        visible: opacity > 0

        function follow() {
            flipMotion.stop()
            settleMotion.stop()
            if (layout.motion === CardStackModel.Flip) {
                flipMotion.start()
            } else if (layout.motion === CardStackModel.Instant) {
                y = offsetY
                scale = cardScale
                opacity = cardOpacity
            } else {
                settleMotion.start()
            }
        }

        Component.onCompleted: {
            follow()
            if (stack.cards.length === 0 && content) {
                content.parent = card
                content.anchors.fill = card
            }
        }

        Connections {
            target: layout
            function onMoved() { card.follow() }
        }

        Loader {
            id: loader
            anchors.fill: parent
            active: stack.cards.length > 0
            sourceComponent: card.index < stack.cards.length ? stack.cards[card.index] : null
        }

        ParallelAnimation {
            id: flipMotion
            Eased { target: card; property: "y"; to: card.offsetY }
            Eased { target: card; property: "scale"; to: card.cardScale }
            Eased { target: card; property: "opacity"; to: card.cardOpacity }
        }

        ParallelAnimation {
            id: settleMotion
            Spring { target: card; property: "y"; to: card.offsetY; epsilon: 0.25 }
            Spring { target: card; property: "scale"; to: card.cardScale }
            Spring { target: card; property: "opacity"; to: card.cardOpacity }
        }
    }

    Repeater {
        id: repeater
        model: layout
        delegate: StackedCard {}
    }
}
