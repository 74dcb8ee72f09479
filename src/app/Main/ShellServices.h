#pragma once

class HttpDatas;
class ProgressHUD;

namespace qm {
class Executor;
class LoginWindows;
class WindowRegistry;
class SecretStore;
class UserDefaults;
} // namespace qm

// What the application's screens share: the backend client, the settings, the login-token store,
// the main queue, the login-window seam, the toast HUD and the window registry (key and main window). A screen made with no arguments takes `shared()`;
// tests hand their own (a fake backend's client, in-memory settings, a manual executor).
//
// A plain bundle of references: it owns nothing, and everything it names outlives the screens.
struct ShellServices {
    HttpDatas& http;
    qm::UserDefaults& defaults;
    qm::SecretStore& secrets;
    qm::Executor& main;
    qm::LoginWindows& loginWindows;
    ProgressHUD& hud;
    qm::WindowRegistry& windows;

    static ShellServices shared();
};
