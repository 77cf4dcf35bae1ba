// The host's data manager: a registry of named interfaces. Modules register
// their interface under a module name ("modKernal", "modCamera", ...) and look
// up others by name. Thread-safe; GetData returns the very pointer registered.
#pragma once

#include <string>

#define QMHOST_API __attribute__((visibility("default")))

// The base of every object registered with the data manager.
class QMHOST_API IData {
  public:
    virtual ~IData() = default;
    virtual void Reserved1() {}
    virtual void Reserved2() {}
};

class IDataManager {
  public:
    virtual ~IDataManager() = default;
    // The object registered under `name`, or null.
    virtual IData* GetData(const std::string& name) = 0;
    // Registers `object` under `name`, replacing an earlier registration.
    virtual bool AddData(const std::string& name, IData* object) = 0;
    // Forgets `name`; false when it was not registered.
    virtual bool RemoveData(const std::string& name) = 0;
};

QMHOST_API IDataManager* AfxGetDataManager();
