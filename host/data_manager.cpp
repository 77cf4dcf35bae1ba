/*
 * Keeps one process-wide map from names to IData pointers and hands it out as an IDataManager.
 * Callers reach it through AfxGetDataManager, and ResetHost empties it through ResetDataManager.
 * Each operation holds the one mutex only while it touches the map. The map stores raw pointers
 * and deletes no object, so forgetting a name leaves its object alive.
 */
#include "host/data_manager.h"

#include <map>
#include <mutex>

#include "host/host_internal.h"

namespace qmhost {
namespace {

class DataManager : public IDataManager {
  public:
    IData* GetData(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        auto it = m_mapData.find(name);
        return it != m_mapData.end() ? it->second : nullptr;
    }
    bool AddData(const std::string& name, IData* object) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_mapData[name] = object;
        return true;
    }
    bool RemoveData(const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_mapData.erase(name) > 0;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_mapData.clear();
    }

  private:
    std::mutex m_oLock;
    std::map<std::string, IData*> m_mapData;  // guarded by m_oLock
};

// Process-wide: the host has one data manager, as it has one of each library.
DataManager& Instance() {
    static DataManager manager;
    return manager;
}

}  // namespace

void ResetDataManager() {
    Instance().Clear();
}

}  // namespace qmhost

IDataManager* AfxGetDataManager() {
    return &qmhost::Instance();
}
