#pragma once

#include <QByteArrayList>
#include <QList>
#include <memory>
#include <optional>
#include <vector>

#include "conversation/ChatServiceRecords.h"
#include "conversation/NivoltRecords.h"
#include "conversation/Request.h"

// The conversation engine's persisted data, as JSON byte arrays in the
// user's defaults store, and the shared instance that keeps the chat
// service's model list fresh.
class DataService {
 public:
  static DataService& shared();

  Request<std::shared_ptr<ModelObject>> getActiveModel() const;

  std::optional<QList<std::shared_ptr<Conversation>>> conversations;
  std::shared_ptr<ActiveModel> activeModel;
  std::shared_ptr<ActiveNivoltModel> activeNivoltModel;

  static std::optional<QList<std::shared_ptr<LLMModel>>> loadModels();
  static void saveModels(const QList<std::shared_ptr<LLMModel>>& models);
  static Request<QList<std::shared_ptr<LLMModel>>> getModels(bool forceRefresh);
  // Carries cached preprompts over to a fetched list and stores it.
  static QList<std::shared_ptr<LLMModel>> refresh(const QList<std::shared_ptr<LLMModel>>& fetched);

  static std::optional<QList<std::shared_ptr<NivoltModel>>> loadNivoltModels();
  static void saveNivoltModels(const QList<std::shared_ptr<NivoltModel>>& models);
  static QList<std::shared_ptr<NivoltModel>> cacheNivoltModels(
      const QList<std::shared_ptr<NivoltModel>>& models);

  static std::shared_ptr<ActiveNivoltModel> loadActiveNivoltModel();
  static void saveActiveNivoltModel(const ActiveNivoltModel& model);

  static QList<StreamNivoltMessage> loadNivoltMessages();
  // The stored history and its compact JSON, as a fresh encoder writes it:
  // each entry encoded alone, joined by commas between brackets.
  struct History {
    QList<StreamNivoltMessage> messages;
    QByteArrayList entries;
    QByteArrayList jsonPieces() const;
    QByteArray json() const { return jsonPieces().join(); }
  };
  static History loadNivoltHistory();
  static void appendNivoltMessages(const QList<StreamNivoltMessage>& messages);
  // Removes the stored chat history and writes the store through.
  static void removeNivoltMessages();

 private:
  DataService();
  // Every write of the history goes through here: the store takes the
  // value's pieces at once, and puts them together and writes them to disk
  // on its writer thread, in order.
  static void storeNivoltHistory(const History& history);
  std::vector<Cancellable> m_cancellables;
};
