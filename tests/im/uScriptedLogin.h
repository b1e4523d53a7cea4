/*
 * A test double for the main window's login dialog. The code under test calls Open with a
 * completion callback, and the test later calls Answer or Close to run that callback once with
 * true or false. The public fields record what the window set before opening and how often it
 * opened.
 */
#pragma once

#include "zephane/uLoginForm.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

// The login dialog of the messenger main window, answered by the test.
class TScriptedLogin : public ILoginDialog {
public:
    void SetRegServer(uint32_t ip, uint16_t port) override {
        regIp = ip;
        regPort = port;
    }
    void SetLastUserID(uint32_t userId) override { lastUser = userId; }
    void Open(std::function<void(bool ok)> done) override {
        ++opened;
        m_done = std::move(done);
    }
    uint32_t UserID() const override { return m_user; }
    QString Password() const override { return m_password; }
    bool HiddenLogin() const override { return m_hidden; }
    uint32_t RegServerIP() const override { return regIp; }
    uint16_t RegServerPort() const override { return regPort; }

    // The dialog counts as showing only while a completion callback is held.
    bool Showing() const { return static_cast<bool>(m_done); }
    void Answer(uint32_t user, const QString& password, bool hidden = false) {
        m_user = user;
        m_password = password;
        m_hidden = hidden;
        // exchange empties m_done before the call, so the callback may open the dialog again. With
        // nothing pending, this calls an empty std::function, which throws std::bad_function_call.
        std::exchange(m_done, {})(true);
    }
    void Close() { std::exchange(m_done, {})(false); }

    int opened = 0;
    uint32_t lastUser = 0;
    uint32_t regIp = 0;
    uint16_t regPort = 0;

private:
    std::function<void(bool)> m_done;
    uint32_t m_user = 0;
    QString m_password;
    bool m_hidden = false;
};
