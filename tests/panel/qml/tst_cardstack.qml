import QtQuick
import QtTest
import ChatNivolt.Themes
import ChatNivolt.Panel

TestCase {
    id: testCase
    name: "CardStack"
    width: 300
    height: 200
    when: windowShown

    Component { id: cardA; Rectangle { objectName: "A"; color: "red"; implicitHeight: 40 } }
    Component { id: cardB; Rectangle { objectName: "B"; color: "blue"; implicitHeight: 60 } }

    QtObject { id: owner; property int cardIndex: 1 }

    CardStack {
        id: stack
        width: 300
        height: 100
        cards: [cardA, cardB]
        selectedIndex: owner.cardIndex
        onSelectedIndexChanged: owner.cardIndex = selectedIndex
    }

    CardStack {
        id: childStack
        width: 200
        Rectangle { objectName: "first"; implicitWidth: 120; implicitHeight: 30 }
        Rectangle { objectName: "second"; implicitWidth: 80; implicitHeight: 50 }
    }

    SettingValue { id: localGeneration; key: "isLocalGeneration"; fallback: false }

    // The item that holds card `index` of `target`.
    function cardOf(target, index) {
        for (let i = 0; i < target.children.length; ++i) {
            const child = target.children[i]
            if (child.content !== undefined && child.index === index)
                return child
        }
        return null
    }

    function atRest(target) {
        for (let i = 0; i < target.children.length; ++i) {
            const card = target.children[i]
            if (card.content === undefined)
                continue
            if (Math.abs(card.y - card.offsetY) > 0.5 || Math.abs(card.opacity - card.cardOpacity) > 0.01)
                return false
        }
        return true
    }

    function settle() {
        tryVerify(() => !stack.animating && !childStack.animating)
        tryVerify(() => atRest(stack) && atRest(childStack), 3000)
    }

    function init() {
        settle()
        owner.cardIndex = 1
    }

    function test_restingCards() {
        const front = cardOf(stack, 1)
        const back = cardOf(stack, 0)
        compare(front.content.objectName, "B")
        compare(front.y, 0)
        compare(front.opacity, 1)
        compare(back.y, -10)  // a tenth of the height, upwards: it comes before
        compare(back.opacity, 0)
        verify(!back.visible)
        fuzzyCompare(back.scale, 0.9, 1e-9)
        verify(front.z > back.z)
        // The stack is as large as its largest card.
        compare(stack.implicitHeight, 60)
    }

    function test_flipMovesTheCardsAndFollowsTheOwner() {
        const leaving = cardOf(stack, 1)
        const arriving = cardOf(stack, 0)
        stack.flip()
        // Mid-flip the leaving card drops well below its place and the other shows.
        tryVerify(() => leaving.y > 40, 300)
        verify(arriving.opacity > 0)
        tryCompare(owner, "cardIndex", 0)
        tryVerify(() => Math.abs(arriving.y) < 0.5 && arriving.opacity > 0.99, 2000)
        tryVerify(() => leaving.opacity < 0.01, 2000)
        verify(arriving.z > leaving.z)

        // The owner's binding still drives the stack after the stack's own change.
        settle()
        owner.cardIndex = 1
        compare(stack.selectedIndex, 1)
        compare(cardOf(stack, 1).y, 0)
    }

    function test_childItemsBecomeCards() {
        compare(cardOf(childStack, 0).content.objectName, "first")
        compare(cardOf(childStack, 1).content.objectName, "second")
        compare(cardOf(childStack, 0).content.width, 200)
        compare(childStack.implicitWidth, 120)
        compare(childStack.implicitHeight, 50)
    }

    function test_settingChangeFlipsOnce() {
        compare(stack.selectedIndex, 1)
        // Two changes within 0.2 s: the second lands while the first flips.
        localGeneration.value = !localGeneration.value
        wait(60)
        localGeneration.value = !localGeneration.value
        tryVerify(() => stack.animating)
        tryVerify(() => !stack.animating)
        wait(300)
        compare(stack.selectedIndex, 0)
    }
}
