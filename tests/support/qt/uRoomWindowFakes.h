#pragma once

#include "common/uTickClock.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomHost.h"
#include "room/uRoomMedia.h"
#include "room/uRoomPane.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/qt/uMessageSink.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Stand-ins for what the room window is given, each keeping what it was asked.

// A pane that keeps the HTML written to it. `Lines` are the writes and appends since the pane
// was last opened or cleared, without the pages of the window's own (style and body writes).
class TRecordingPane final : public QWidget, public IRoomPane {
public:
    explicit TRecordingPane(QWidget* parent)
        : QWidget(parent) {}

    QWidget* Widget() override { return this; }
    void OpenBlank() override {
        log.push_back("open");
        lines.clear();
    }
    bool Write(const QString& html) override { return Take("write", html); }
    bool Append(const QString& html) override { return Take("append", html); }
    void ClearBody() override {
        log.push_back("clear");
        lines.clear();
    }
    void ScrollToEnd() override { ++scrolls; }
    void RunScript(const QString& script) override {
        log.push_back("script " + script.toStdString());
    }
    void Copy() override { ++copies; }
    QString HoveredLink() const override { return hovered; }
    void SetOnBeforeNavigate(TBeforeNavigate handler) override { navigate = std::move(handler); }
    void SetOnRightClick(TRightClick handler) override { rightClick = std::move(handler); }

    // The text of all lines.
    std::string Text() const {
        std::string all;
        for (const std::string& line : lines) {
            all += line;
        }
        return all;
    }

    std::vector<std::string> log;
    std::vector<std::string> lines;
    int failWrites = 0; // the next writes that fail
    int scrolls = 0;
    int copies = 0;
    QString hovered;
    TBeforeNavigate navigate;
    TRightClick rightClick;

private:
    bool Take(const char* kind, const QString& html) {
        const std::string text = html.toStdString();
        if (failWrites > 0) {
            --failWrites;
            log.push_back(std::string("failed ") + kind);
            return false;
        }
        log.push_back(std::string(kind) + " " + text);
        if (text.rfind("<style>", 0) != 0 && text.rfind("<body", 0) != 0) {
            lines.push_back(text);
        }
        return true;
    }
};

// Records every call as a line of text.
class TRecordingMedia final : public IRoomMedia {
public:
    explicit TRecordingMedia(std::vector<std::string>& calls)
        : m_calls(calls) {}

    void CreateDevices() override { m_calls.push_back("CreateDevices"); }
    bool SpeakerMuted() override { return false; }
    bool AudioPresent() override { return true; }
    bool VideoPresent() override { return false; }
    void OpenRoomPanels(TVChatClient&) override { m_calls.push_back("OpenRoomPanels"); }
    void ReleasePanels() override { m_calls.push_back("ReleasePanels"); }
    void SetPanelsMute(bool on) override {
        m_calls.push_back(std::string("SetPanelsMute ") + (on ? "1" : "0"));
    }
    void RebuildMicOrder() override { m_calls.push_back("RebuildMicOrder"); }
    void SetMicMode(uint8_t mode) override {
        m_calls.push_back("SetMicMode " + std::to_string(mode));
    }
    void OpenPrivateMicPanel() override { m_calls.push_back("OpenPrivateMicPanel"); }
    void MicRequest(uint8_t kind) override {
        m_calls.push_back("MicRequest " + std::to_string(kind));
    }
    void RecvClose(uint32_t user) override {
        m_calls.push_back("RecvClose " + std::to_string(user));
    }
    void AddMicTime(uint32_t target, int32_t ms, bool own) override {
        m_calls.push_back("AddMicTime " + std::to_string(target) + " " + std::to_string(ms) +
                          (own ? " own" : ""));
    }
    void VideoChatRequest(std::span<const uint8_t> m) override {
        m_calls.push_back("VideoChatRequest " + std::to_string(m.size()));
    }
    void VideoChatAnswer(std::span<const uint8_t> m) override {
        m_calls.push_back("VideoChatAnswer " + std::to_string(m.size()));
    }
    void LeaveRoom() override { m_calls.push_back("LeaveRoom"); }
    void SetMicMuted(bool on) override { Mute("SetMicMuted", on); }
    void SetSpeakerMuted(bool on) override { Mute("SetSpeakerMuted", on); }
    void SetCaptureMuted(bool on) override { Mute("SetCaptureMuted", on); }

private:
    void Mute(const char* call, bool on) {
        m_calls.push_back(std::string(call) + (on ? " 1" : " 0"));
    }

    std::vector<std::string>& m_calls;
};

// The main window's side: a log, the hall server, and what "back to the hall" does.
class TFakeRoomHost final : public IRoomHost {
public:
    void AddCollection(uint32_t roomId, const std::string& label) override {
        log.push_back("AddCollection " + std::to_string(roomId) + " " + label);
    }
    void AddHistory(uint32_t roomId, const std::string& label) override {
        log.push_back("AddHistory " + std::to_string(roomId) + " " + label);
    }
    void BackToHall() override {
        log.push_back("BackToHall");
        if (onBackToHall) {
            onBackToHall();
        }
    }
    void SetMoneyLabels(const QString& coins, const QString& points) override {
        log.push_back("Money " + coins.toStdString() + " " + points.toStdString());
    }
    uint32_t HallServerIP() const override { return hallIp; }
    uint16_t HallServerPort() const override { return hallPort; }

    std::vector<std::string> log;
    std::function<void()> onBackToHall;
    uint32_t hallIp = 0;
    uint16_t hallPort = 0;
};

// The tick clock of a timer source: its time, from a start value on.
class TSourceClock final : public ITickClock {
public:
    explicit TSourceClock(const TFakeTimerSource& source, uint32_t start = 100000)
        : m_source(source)
        , m_start(start) {}
    uint32_t Now() const override { return m_start + static_cast<uint32_t>(m_source.Now()); }

private:
    const TFakeTimerSource& m_source;
    uint32_t m_start;
};

// A room window's parts on fakes: no sockets, no threads, time moved by hand. Env() gives the
// window its connections on the fake endpoint (stepped by hand: feed the endpoint, then run the
// connection's queue), recording panes and media, the fake city page and host.
struct TFakeRoomWindowParts {
    TFormBigRoomEnv Env() {
        TFormBigRoomEnv env;
        env.host = &host;
        env.timers = &timers;
        env.clock = &clock;
        env.makeConnection = [this](TRoomTimerFactory t, ITickClock& c) {
            TVChatClient::TDeps deps;
            deps.uiExecutor = ui.Executor();
            deps.timer = std::move(t);
            deps.endpoint = &udp;
            deps.clock = &c;
            deps.random = random;
            deps.machineId = [] { return TRoomMachineId{0x0900000A, "001A2B3C4D5E", "CPU"}; };
            deps.runThreads = false;
            return std::make_unique<TVChatClient>(std::move(deps));
        };
        env.makePane = [](QWidget* parent) -> IRoomPane* { return new TRecordingPane(parent); };
        env.makeServicePage = [this](QWidget*) -> IServicePage* { return &city; };
        env.makeMedia = [this](TFormBigRoom&) {
            return std::make_unique<TRecordingMedia>(mediaCalls);
        };
        return env;
    }

    TFakeRoomHost host;
    TFakeTimerSource timers;
    TSourceClock clock{timers};
    TFakeUdp udp;
    TManualExecutor ui;
    TFakeServicePage city;
    IRoomRandom* random = nullptr; // null: the connection's own
    std::vector<std::string> mediaCalls;
};
