pragma ComponentBehavior: Bound
import QtQuick
import ChatNivolt.Panel

// Holds the panel's content and shakes it sideways on each failure.
Item {
    id: holder

    required property int errorAttempts
    readonly property real shakeOffset: shake.offset
    default property alias content: inner.data

    Shake {
        id: shake
        amount: 10
        shakesPerUnit: 3
    }

    NumberAnimation {
        id: shaking
        target: shake
        property: "animatableData"
        duration: 350
        easing.type: Easing.InOutQuad
    }

    onErrorAttemptsChanged: {
        shaking.stop()
        shaking.from = holder.errorAttempts - 1
        shaking.to = holder.errorAttempts
        shaking.start()
    }

    Item {
        id: inner
        width: holder.width
        height: holder.height
        transform: Translate { x: shake.offset }
    }
}
