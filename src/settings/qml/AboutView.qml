pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ChatNivolt.Settings

// The About window's content: logo, name, version and notice. Each tap on the
// logo counts, bounces it and sprays hearts (stars on the twentieth tap ever).
Item {
    id: root

    property url logoSource: "qrc:/chatnivolt/logo.svg"
    // Flipped by every tap; each change sprays once.
    property bool isLiked: false
    // The particle of the latest spray, "heart" or "star".
    readonly property alias lastSpray: spray.lastParticle
    readonly property alias model: about

    implicitWidth: 450
    implicitHeight: 175

    AboutModel { id: about }

    // The spray is made once the tap has stored its count, so the twentieth
    // tap ever reads 20 and sprays stars.
    onIsLikedChanged: Qt.callLater(() => spray.burst(about.sprayParticle())) // qmllint disable type

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Item {
            id: logoGroup
            objectName: "aboutLogo"
            Layout.preferredWidth: 120
            Layout.preferredHeight: 120
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.alignment: Qt.AlignVCenter

            Rectangle {
                anchors.centerIn: parent
                width: 35
                height: 35
                radius: 17.5
                color: "black"
            }
            Image {
                id: logo
                anchors.fill: parent
                source: root.logoSource
                sourceSize.width: 240
                sourceSize.height: 240
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            NumberAnimation {
                id: bounce
                target: logo
                property: "scale"
                from: 0.85
                to: 1
                duration: 400
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.33, 1.55, 0.66, 1.0, 1, 1]
            }
            TapHandler {
                onTapped: {
                    bounce.restart()
                    root.isLiked = !root.isLiked
                    about.handleLogoTap()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 8

            // Large title, then subheadline, in the desktop's point sizes.
            Label {
                objectName: "aboutTitle"
                text: about.appName
                font.pointSize: 26
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "aboutVersion"
                text: about.versionLine
                font.pointSize: 11
            }
            Label {
                objectName: "aboutNotice"
                Layout.fillWidth: true
                text: about.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                topPadding: 5
                bottomPadding: 5
                horizontalAlignment: Text.AlignLeft
                font.pointSize: 11
                opacity: 0.6
            }
        }
    }

    AboutSpray {
        id: spray
        objectName: "aboutSpray"
        anchors.fill: parent
        z: 100
        origin: Qt.point(row.x + logoGroup.x + logoGroup.width / 2, row.y + logoGroup.y + logoGroup.height / 2)
    }
}
