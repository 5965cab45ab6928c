// The General pane's server-model list, fetched from llama-server.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"
#include "settings/GeneralSettingsModel.h"

class SettingsLlamaServerTest : public QObject {
  Q_OBJECT

 private slots:
  // Starts a real llama-server on a tiny generated GGUF file under an alias, and expects that
  // alias in the list refreshOnAppear fetches.
  void listsTheServersModel() {
    QTemporaryDir dir;
    const QString model = TestSupport::makeTinyGguf(dir.path());
    QVERIFY(!model.isEmpty());
    TestSupport::LlamaServer server;
    QVERIFY2(server.start(model, {"--alias", "chatnivolt-tiny"}), qPrintable(server.log()));
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", server.url().toEncoded());
    // Hub requests go to a local address instead of the real service.
    qputenv("CHATNIVOLT_HUB_BASE_URL", "http://127.0.0.1:9");

    GeneralSettingsModel general;
    QSignalSpy listed(&general, &GeneralSettingsModel::externalNivoltModelsChanged);
    general.refreshOnAppear();
    // This allows up to 20 s for the server to load the model and answer.
    QVERIFY(listed.wait(20000));
    QVERIFY2(general.serverModelIds().contains("chatnivolt-tiny"),
             qPrintable(general.serverModelIds().join(',')));
  }
};

QTEST_GUILESS_MAIN(SettingsLlamaServerTest)
#include "tst_settings_llamaserver.moc"
