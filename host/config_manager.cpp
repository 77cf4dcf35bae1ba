// The host's configuration manager on a GLib key file. Every set writes the
// whole file through g_file_set_contents, which writes a temporary file beside
// it and renames it over the old one, so a crash keeps either the old or the
// new settings, never a torn file. One lock guards the key file.
#include "host/config_manager.h"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <mutex>

#include "host/host.h"
#include "host/host_internal.h"
#include "host/log.h"

namespace qmhost {
namespace {

// Getters and setters take m_oLock, then call File(), which loads the settings on first use;
// setters change the key file in memory and hand it to Save() under the same lock. The private
// helpers File(), Save() and Unload() expect the lock to be held already, while GetNumber() takes
// it itself. m_oLock is not recursive, so a method holding it must not call another that locks.
class ConfigManager : public IConfigManager {
  public:
    ~ConfigManager() { Unload(); }

    bool GetStringDefault(const char* section, const char* key, std::string& out,
                          const std::string& def) override {
        // No lock here, because GetString takes it.
        if (!GetString(section, key, out)) {
            out = def;
            return false;
        }
        return true;
    }

    bool GetString(const char* section, const char* key, std::string& out) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        gchar* value = g_key_file_get_string(File(), section, key, nullptr);
        if (value == nullptr) {
            return false;
        }
        out = value;
        g_free(value);
        return true;
    }

    bool SetString(const char* section, const char* key, const std::string& value,
                   int /*reserved*/) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        // File() must run before Save(), which uses the m_pFile and m_strPath it fills. If the
        // write fails, the new value stays in memory: later gets return it, and the next set that
        // succeeds writes it out too.
        g_key_file_set_string(File(), section, key, value.c_str());
        return Save();
    }

    // The default also replaces a stored value that GetInt refuses, such as abc or 3000000000.
    bool GetIntDefault(const char* section, const char* key, int& out, int def) override {
        if (!GetInt(section, key, out)) {
            out = def;
            return false;
        }
        return true;
    }

    bool GetInt(const char* section, const char* key, int& out) override {
        long long value = 0;
        if (!GetNumber(section, key, INT_MIN, INT_MAX, value)) {
            return false;
        }
        out = static_cast<int>(value);
        return true;
    }

    bool SetInt(const char* section, const char* key, int value) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        g_key_file_set_integer(File(), section, key, value);
        return Save();
    }

    bool GetUInt(const char* section, const char* key, unsigned& out) override {
        long long value = 0;
        if (!GetNumber(section, key, 0, UINT_MAX, value)) {
            return false;
        }
        out = static_cast<unsigned>(value);
        return true;
    }

    bool SetUInt(const char* section, const char* key, unsigned value) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Stored as 64 bits because g_key_file_set_integer takes a signed int, and 4000000000
        // would not fit.
        g_key_file_set_uint64(File(), section, key, value);
        return Save();
    }

    bool GetBool(const char* section, const char* key, bool& out) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        GError* error = nullptr;
        // FALSE is returned both for a stored false and for a failure, so only the error tells
        // them apart. On an error out stays untouched.
        const gboolean value = g_key_file_get_boolean(File(), section, key, &error);
        if (error != nullptr) {
            g_error_free(error);
            return false;
        }
        out = value != FALSE;
        return true;
    }

    bool SetBool(const char* section, const char* key, bool value) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        g_key_file_set_boolean(File(), section, key, value ? TRUE : FALSE);
        return Save();
    }

    // Drops the loaded settings, so the next get or set asks SettingsFile() for the path again and
    // rereads the file. A change whose write failed is lost here.
    void Reset() {
        std::lock_guard<std::mutex> lock(m_oLock);
        Unload();
    }

  private:
    // A value that is not a whole number in range counts as absent.
    bool GetNumber(const char* section, const char* key, long long min, long long max,
                   long long& out) {
        std::lock_guard<std::mutex> lock(m_oLock);
        gchar* text = g_key_file_get_value(File(), section, key, nullptr);
        if (text == nullptr) {
            return false;
        }
        gint64 value = 0;
        // The whole text must be a base-10 number within min and max: 42 with blanks around it
        // passes, 12abc does not, and 3000000000 passes for GetUInt but not for GetInt. g_strstrip
        // edits in place and returns the same pointer, so text is still the block to free.
        const gboolean ok =
            g_ascii_string_to_signed(g_strstrip(text), 10, min, max, &value, nullptr);
        g_free(text);
        if (!ok) {
            return false;
        }
        out = value;
        return true;
    }

    // Loads the settings file on first use; a missing file is an empty one.
    GKeyFile* File() {
        // Call with m_oLock held. The result is never null, as a failed load still leaves a key
        // file object to work on.
        if (m_pFile == nullptr) {
            m_strPath = SettingsFile();
            m_pFile = g_key_file_new();
            GError* error = nullptr;
            if (!g_key_file_load_from_file(m_pFile, m_strPath.c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                           &error)) {
                // No settings file yet is the normal first run, so only other failures are logged.
                if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
                    // Keep the unreadable file for the user; start from defaults.
                    Zt_Log("QmModConfig.txt", 2, "ConfigManager", "cannot read %s: %s",
                           m_strPath.c_str(), error->message);
                }
                g_error_free(error);
            }
        }
        return m_pFile;
    }

    bool Save() {
        gsize length = 0;
        gchar* data = g_key_file_to_data(m_pFile, &length, nullptr);
        gchar* dir = g_path_get_dirname(m_strPath.c_str());
        // The directory must exist before the file can be written. The result is not checked,
        // since a missing directory makes the write below fail and be logged.
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
        GError* error = nullptr;
        const gboolean ok =
            g_file_set_contents_full(m_strPath.c_str(), data, static_cast<gssize>(length),
                                     G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
        g_free(data);
        if (!ok) {
            Zt_Log("QmModConfig.txt", 3, "ConfigManager", "cannot write %s: %s", m_strPath.c_str(),
                   error->message);
            g_error_free(error);
        }
        return ok != FALSE;
    }

    // Takes no lock, since Reset() already holds it. The null pointer is what makes File() load
    // again.
    void Unload() {
        if (m_pFile != nullptr) {
            g_key_file_free(m_pFile);
            m_pFile = nullptr;
        }
    }

    std::mutex m_oLock;
    GKeyFile* m_pFile = nullptr;  // guarded by m_oLock
    std::string m_strPath;        // guarded by m_oLock
};

// Process-wide: the host has one configuration manager.
ConfigManager& Instance() {
    // Built on the first call, which C++ makes thread-safe for a local static.
    static ConfigManager manager;
    return manager;
}

}  // namespace

void ResetConfigManager() {
    Instance().Reset();
}

}  // namespace qmhost

IConfigManager* AfxGetConfigManager() {
    // The manager keeps ownership, and the pointer stays valid across ResetConfigManager, which
    // empties the object without replacing it.
    return &qmhost::Instance();
}
