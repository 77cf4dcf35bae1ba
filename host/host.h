// Control of the host libraries by a host program or a test: where the
// folders are and when the managers start afresh.
#pragma once

#include <string>

#include "host/data_manager.h"

namespace qmhost {

// Folders behind the host calls, read from the environment on every call:
// QMHOST_HOME puts everything but the assets under one folder; otherwise the
// XDG variables apply. Each ends with '/'.
QMHOST_API std::string AssetsDir();
// Empty when the assets are where AssetsDir() says; else what was looked for
// and where, for the host to tell (without them every picture is one colour).
QMHOST_API std::string AssetsProblem();
QMHOST_API std::string ListDir();
QMHOST_API std::string ThumbnailDir();
QMHOST_API std::string SettingsFile();
QMHOST_API std::string LogDir();
// The host's state folder ($XDG_STATE_HOME/qmhost/); the log folder is in it.
QMHOST_API std::string StateDir();
// Private files of a running host (its command socket, the panel's opener):
// $XDG_RUNTIME_DIR/qmhost/ (QMHOST_HOME/run/), else the state folder's run/.
QMHOST_API std::string RuntimeDir();
// Where records go: $XDG_VIDEOS_DIR, else ~/Videos/, else ~/ (QMHOST_HOME/Videos/).
QMHOST_API std::string VideosDir();

// Delivers every queued notification, drops every registration and
// subscription, and reloads the settings from the current environment: a host
// (or a test) gets the state of a freshly started host.
QMHOST_API void ResetHost();

}  // namespace qmhost
