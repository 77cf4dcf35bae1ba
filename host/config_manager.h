// The host's configuration manager: sections of keys in one settings file per
// user, written through on every set and replaced atomically, so a crash never
// leaves a half-written file. Gets without a default leave `out` untouched when
// the key is absent. Thread-safe.
#pragma once

#include <string>

#include "host/data_manager.h"

class IConfigManager {
  public:
    // slot 0: `out` is the stored value, or `def` when the key is absent.
    virtual bool GetStringDefault(const char* section, const char* key, std::string& out,
                                  const std::string& def) = 0;
    // slot 1: true when the key is present.
    virtual bool GetString(const char* section, const char* key, std::string& out) = 0;
    virtual bool SetString(const char* section, const char* key, const std::string& value,
                           int reserved) = 0;
    virtual bool GetIntDefault(const char* section, const char* key, int& out, int def) = 0;
    virtual bool GetInt(const char* section, const char* key, int& out) = 0;
    virtual bool SetInt(const char* section, const char* key, int value) = 0;
    virtual void Reserved6() {}
    virtual bool GetUInt(const char* section, const char* key, unsigned& out) = 0;
    virtual bool SetUInt(const char* section, const char* key, unsigned value) = 0;
    virtual void Reserved9() {}
    virtual void Reserved10() {}
    virtual void Reserved11() {}
    virtual void Reserved12() {}
    virtual bool GetBool(const char* section, const char* key, bool& out) = 0;
    virtual bool SetBool(const char* section, const char* key, bool value) = 0;

  protected:
    ~IConfigManager() = default;
};

QMHOST_API IConfigManager* AfxGetConfigManager();
