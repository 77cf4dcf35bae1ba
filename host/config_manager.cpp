// The host's configuration manager on a GLib key file. Every set writes the
// whole file through platform::WriteFileAtomically (a temporary file beside
// it renamed over the old one), so a crash keeps either the old or the new
// settings, never a torn file. One lock guards the key file.
//
// A settings file is the user's: nothing in it is lost because of a fault.
// A line GLib would refuse (no '=', a broken group, a key before any group)
// is skipped with its number in the log, the other lines are kept, and the
// file as it was is kept beside it as ".bad" before the first save. A file
// that cannot be read (no permission, a folder, a FIFO, a link loop) is left
// as it is and never saved over: the settings of that run stay in memory.
#include "host/config_manager.h"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <mutex>
#include <vector>

#include "host/host.h"
#include "host/host_internal.h"
#include "host/log.h"
#include "platform/file_io.h"

namespace qmhost {
namespace {

const char kLogFile[] = "QmModConfig.txt";
const char kModule[] = "ConfigManager";
// A settings file is a few kilobytes; one far past that is not one.
constexpr size_t kMaxSettingsBytes = 4 << 20;

// Whether GLib would load `line` (a group header, or a key line inside a
// group), judged on its own.
bool GlibTakesLine(const std::string& line, bool isGroup) {
    const std::string text = (isGroup ? "" : "[g]\n") + line + "\n";
    GKeyFile* probe = g_key_file_new();
    const gboolean ok = g_key_file_load_from_data(probe, text.data(), text.size(),
                                                  G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_free(probe);
    return ok != FALSE;
}

}  // namespace

std::string KeepLoadableSettingsLines(const std::string& content, std::vector<int>& skipped) {
    std::string text = content;
    // A byte-order mark that an editor put first is no part of the group.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    std::string kept;
    bool inGroup = false;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t first = line.find_first_not_of(" \t");
        bool keep = true;
        if (first == std::string::npos || line[first] == '#') {
            keep = true;
        } else if (line[first] == '[') {
            keep = GlibTakesLine(line, true);
            inGroup = inGroup || keep;
        } else {
            keep = inGroup && GlibTakesLine(line, false);
        }
        if (keep) {
            kept += line;
            kept += '\n';
        } else {
            skipped.push_back(number);
        }
    }
    return kept;
}

namespace {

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
        if (m_pFile == nullptr) {
            m_strPath = SettingsFile();
            m_pFile = g_key_file_new();
            m_bMayWrite = true;
            m_strOriginal.clear();
            std::string content;
            std::string why;
            switch (platform::ReadRegularFile(m_strPath, kMaxSettingsBytes, content, why)) {
                case platform::OpenResult::kMissing:
                    break;
                case platform::OpenResult::kRefused:
                    m_bMayWrite = false;
                    TellUser("settings-read:" + m_strPath, kLogFile, kModule,
                             "cannot read the settings " + m_strPath + " (" + why +
                                 "): left as it is; settings changed now are not saved");
                    break;
                case platform::OpenResult::kOpened:
                    LoadContent(content);
                    break;
            }
        }
        return m_pFile;
    }

    void LoadContent(const std::string& content) {
        std::vector<int> skipped;
        const std::string kept = KeepLoadableSettingsLines(content, skipped);
        for (int number : skipped) {
            Zt_Log(kLogFile, 2, kModule, "%s:%d: not a setting, skipped", m_strPath.c_str(),
                   number);
        }
        GError* error = nullptr;
        if (!g_key_file_load_from_data(m_pFile, kept.data(), kept.size(), G_KEY_FILE_KEEP_COMMENTS,
                                       &error)) {
            // Every line passed on its own; should the whole still fail,
            // nothing is saved over the file.
            m_bMayWrite = false;
            TellUser("settings-read:" + m_strPath, kLogFile, kModule,
                     "cannot read the settings " + m_strPath + " (" + error->message +
                         "): left as it is; settings changed now are not saved");
            g_error_free(error);
            return;
        }
        if (!skipped.empty()) {
            m_strOriginal = content;
        }
    }

    bool Save() {
        if (!m_bMayWrite) {
            return false;
        }
        if (!m_strOriginal.empty()) {
            // The lines skipped at load go with the first save: the file as
            // it was stays beside the new one.
            std::string aside = m_strPath + ".bad";
            std::string why;
            if (platform::WriteFileAtomically(aside, m_strOriginal.data(), m_strOriginal.size(),
                                              0600, &why)) {
                Zt_Log(kLogFile, 2, kModule, "the settings as they were are kept in %s",
                       aside.c_str());
            } else {
                Zt_Log(kLogFile, 3, kModule, "%s", why.c_str());
            }
            m_strOriginal.clear();
        }
        gsize length = 0;
        gchar* data = g_key_file_to_data(m_pFile, &length, nullptr);
        gchar* dir = g_path_get_dirname(m_strPath.c_str());
        g_mkdir_with_parents(dir, 0700);
        g_free(dir);
        std::string error;
        const bool ok = platform::WriteFileAtomically(m_strPath, data, length, 0600, &error);
        g_free(data);
        const std::string key = "settings-write:" + m_strPath;
        if (!ok) {
            TellUser(key, kLogFile, kModule, error + "; settings are kept until qmhost ends");
        } else {
            ClearTold(key);
        }
        return ok;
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
    bool m_bMayWrite = true;      // false: the file could not be read; guarded by m_oLock
    std::string
        m_strOriginal;  // the file as read, while lines of it were skipped; guarded by m_oLock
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
