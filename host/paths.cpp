// Folders behind the host calls. Each is read from the environment on every
// call, so a test or a second user is isolated by one variable.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/host.h"
#include "host/ridiz.h"

namespace qmhost {
namespace {

// Doubles as the marker of a usable assets folder: HasAssets looks for this one file.
constexpr char kDefaultPicture[] = "default.jpg";

// An empty string stays empty, so "no folder" never turns into the root "/".
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

// A variable set to nothing counts as unset, so callers move on to their next choice.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDir() {
    std::string home = Env("HOME");
    return WithSlash(home.empty() ? "/tmp" : home);
}

// QMHOST_HOME/<sub>, else $<xdgVar>/qmhost/, else ~/<fallback>/qmhost/.
std::string UserDir(const char* sub, const char* xdgVar, const char* fallback) {
    std::string root = Env("QMHOST_HOME");
    if (!root.empty()) {
        // `sub` brings its own final slash: QMHOST_HOME=/t with "data/" gives /t/data/, with no
        // qmhost/ level.
        return WithSlash(root) + sub;
    }
    std::string xdg = Env(xdgVar);
    if (!xdg.empty()) {
        return WithSlash(xdg) + "qmhost/";
    }
    return HomeDir() + fallback + "/qmhost/";
}

// The installed share folder relative to this library: the library sits in
// the product's private folder (<prefix>/lib/<multiarch>/dedovuzud/), the
// assets in <prefix>/share/qmhost/assets/. Found from the library's own
// place, so an unpacked package runs wherever it was unpacked.
std::string InstalledAssetsDir() {
    Dl_info info{};
    // The address of a function in this library makes dladdr name the library's file, not the main
    // program's.
    if (dladdr(reinterpret_cast<void*>(&InstalledAssetsDir), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    // Symbolic links are resolved first, so the relative step below starts from the library's real
    // folder.
    std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) {
        return {};
    }
    return WithSlash(
        (lib.parent_path() / QM_LIBDIR_TO_DATADIR / "qmhost/assets").lexically_normal().string());
}

// `dir` must end with '/', as the name is simply appended; an empty one is refused, or the current
// folder would be searched.
bool HasAssets(const std::string& dir) {
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_regular_file(dir + kDefaultPicture, ec);
}

}  // namespace

// A folder named by QMHOST_ASSETS is returned untested and wins even without pictures; the source
// tree, as last resort, is untested too. AssetsProblem does the telling.
std::string AssetsDir() {
    std::string dir = Env("QMHOST_ASSETS");
    if (!dir.empty()) {
        return WithSlash(dir);
    }
    dir = InstalledAssetsDir();
    if (HasAssets(dir)) {
        return dir;
    }
    return WithSlash(QM_SOURCE_ASSETS_DIR);
}

// Empty when the pictures are found. It follows the order of AssetsDir, so the two must change
// together: a named folder without pictures is a problem even if the installed one has them.
std::string AssetsProblem() {
    const std::string named = Env("QMHOST_ASSETS");
    if (!named.empty()) {
        return HasAssets(WithSlash(named))
                   ? std::string()
                   : "the pictures (" + std::string(kDefaultPicture) +
                         ", Logo.png, filter/, pendant/) are not in QMHOST_ASSETS=" + named;
    }
    const std::string installed = InstalledAssetsDir();
    if (HasAssets(installed) || HasAssets(WithSlash(QM_SOURCE_ASSETS_DIR))) {
        return {};
    }
    return "the pictures (" + std::string(kDefaultPicture) +
           ", Logo.png, filter/, pendant/) were found neither in the installed folder " +
           (installed.empty() ? std::string("(unknown)") : installed) +
           " nor in the build's source tree " + QM_SOURCE_ASSETS_DIR +
           "; set QMHOST_ASSETS to the folder that holds them";
}

std::string ListDir() {
    return UserDir("data/", "XDG_DATA_HOME", ".local/share");
}

std::string ThumbnailDir() {
    return UserDir("cache/", "XDG_CACHE_HOME", ".cache");
}

std::string SettingsFile() {
    return UserDir("config/", "XDG_CONFIG_HOME", ".config") + "settings.ini";
}

std::string StateDir() {
    return UserDir("state/", "XDG_STATE_HOME", ".local/state");
}

// With neither variable set this lands below StateDir, so XDG_STATE_HOME=/s gives /s/qmhost/run/.
std::string RuntimeDir() {
    std::string root = Env("QMHOST_HOME");
    if (!root.empty()) {
        return WithSlash(root) + "run/";
    }
    std::string xdg = Env("XDG_RUNTIME_DIR");
    if (!xdg.empty()) {
        return WithSlash(xdg) + "qmhost/";
    }
    return StateDir() + "run/";
}

std::string LogDir() {
    return StateDir() + "log/";
}

std::string VideosDir() {
    std::string root = Env("QMHOST_HOME");
    if (!root.empty()) {
        return WithSlash(root) + "Videos/";
    }
    std::string xdg = Env("XDG_VIDEOS_DIR");
    if (!xdg.empty()) {
        return WithSlash(xdg);
    }
    std::error_code ec;
    std::string videos = HomeDir() + "Videos/";
    // Only this last choice is tested: a missing or unreadable Videos folder yields the home
    // folder, while the folders above are returned whether or not they exist.
    return std::filesystem::is_directory(videos, ec) ? videos : HomeDir();
}

}  // namespace qmhost
