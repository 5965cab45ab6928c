// The spring constants we hand to Qt Quick's SpringAnimation make it move like the
// physical spring they stand for: a real SpringAnimation is stepped frame by frame
// under a driver we control and compared with the closed-form motion.
#include <QAnimationDriver>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>
#include <cmath>
#include <memory>

#include "effects/SpringMotion.h"

Q_DECLARE_METATYPE(QtSpring)

namespace {
// Time moves only when the test says so.
class SteppedDriver : public QAnimationDriver {
 public:
  qint64 elapsed() const override { return m_time; }
  void step(int ms) {
    m_time += ms;
    advance();
  }

 private:
  qint64 m_time = 0;
};

// Unit step response of a spring with natural frequency w and damping fraction z.
double springCurve(double w, double z, double t) {
  if (z < 1) {
    const double wd = w * std::sqrt(1 - z * z);
    return 1 - std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t));
  }
  return 1 - (1 + w * t) * std::exp(-w * t);
}
}  // namespace

class SpringMotionTest : public QObject {
  Q_OBJECT
 public:
  explicit SpringMotionTest(SteppedDriver* driver) : m_driver(driver) {}

 private slots:
  void initTestCase();
  void springAnimationFollowsTheSpring_data();
  void springAnimationFollowsTheSpring();

 private:
  SteppedDriver* m_driver;
  QQmlEngine m_engine;
  std::unique_ptr<QObject> m_keepAlive;
};

void SpringMotionTest::initTestCase() {
  // An endless animation keeps the driver running, so every spring below starts
  // on the same footing: its first frame is one step.
  QQmlComponent component(&m_engine);
  component.setData(
      "import QtQuick\n"
      "QtObject {\n"
      "  property real tick\n"
      "  NumberAnimation on tick { from: 0; to: 1; duration: 1000; loops: Animation.Infinite }\n"
      "}\n",
      QUrl());
  m_keepAlive.reset(component.create());
  QVERIFY2(m_keepAlive, qPrintable(component.errorString()));
  QTRY_VERIFY(m_driver->isRunning());
  m_driver->step(16);
}

void SpringMotionTest::springAnimationFollowsTheSpring_data() {
  QTest::addColumn<double>("response");
  QTest::addColumn<double>("dampingFraction");
  QTest::addColumn<QtSpring>("spring");
  QTest::newRow("cards settle back") << 0.5 << 0.7 << SpringMotion::fromResponse(0.5, 0.7);
  QTest::newRow("cards settle on") << 0.25 << 1.0 << SpringMotion::fromResponse(0.25, 1.0);
  // Blobs at speed 0.4: mass 25, stiffness 100, damping 50 -> w = 2, z = 0.5.
  QTest::newRow("blob drift") << M_PI << 0.5 << SpringMotion::fromPhysics(25, 100, 50);
}

void SpringMotionTest::springAnimationFollowsTheSpring() {
  QFETCH(double, response);
  QFETCH(double, dampingFraction);
  QFETCH(QtSpring, spring);
  QVERIFY(spring.damping > 0 && spring.damping <= 1);  // SpringAnimation caps damping at 1

  QQmlComponent component(&m_engine);
  component.setData(
      QStringLiteral("import QtQuick\n"
                     "QtObject {\n"
                     "  property real value: 0\n"
                     "  Behavior on value { SpringAnimation { spring: %1; damping: %2; epsilon: 0.00001 } }\n"
                     "}\n")
          .arg(spring.spring, 0, 'g', 17)
          .arg(spring.damping, 0, 'g', 17)
          .toUtf8(),
      QUrl());
  std::unique_ptr<QObject> object(component.create());
  QVERIFY2(object, qPrintable(component.errorString()));
  object->setProperty("value", 1.0);
  // The animation joins the running timer on a later turn of the event loop.
  double value = 0;
  for (int frame = 0; frame < 20 && value == 0; ++frame) {
    QCoreApplication::processEvents();
    m_driver->step(16);
    value = object->property("value").toDouble();
  }
  QVERIFY(value > 0);

  const double w = 2 * M_PI / response;
  const double h = SpringMotion::kStepSeconds;
  double worst = 0;
  double peak = 0;
  double expectedPeak = 0;
  for (int n = 1; n * h <= 4 * response; ++n) {
    if (n > 1) {
      m_driver->step(16);
      value = object->property("value").toDouble();
    }
    const double expected = springCurve(w, dampingFraction, n * h);
    worst = std::max(worst, std::abs(value - expected));
    peak = std::max(peak, value);
    expectedPeak = std::max(expectedPeak, expected);
  }
  // The sampled motion keeps the spring's overshoot and stays on its curve; the
  // plain k h, c h constants miss both (overshoot 2.6 % instead of 4.6 % at
  // z = 0.7, up to 0.14 off the critically damped curve).
  QVERIFY2(std::abs(peak - expectedPeak) < 0.005,
           qPrintable(QStringLiteral("peak %1, spring %2").arg(peak).arg(expectedPeak)));
  QVERIFY2(worst < 0.07, qPrintable(QStringLiteral("off by %1").arg(worst)));
  // And it comes to rest on the target.
  QVERIFY(std::abs(object->property("value").toDouble() - 1) < 0.01);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  SteppedDriver driver;
  driver.install();
  SpringMotionTest test(&driver);
  return QTest::qExec(&test, argc, argv);
}
#include "tst_springmotion.moc"
