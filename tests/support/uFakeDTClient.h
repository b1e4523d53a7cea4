/*
 * Every library call except SendData goes through Record. Record first runs the onCall hook,
 * counts the attempt and throws EDTError if that name is set to fail, and only then logs the call.
 * SendData counts and checks the same way, but it stores its block in Sent() instead of the call
 * log. Creating a sender or receiver draws a handle from one shared counter and copies the session
 * into a kept map; connect calls add their callbacks there too, so the Fire functions still reach
 * a freed session. A condition variable is notified on each change, so tests can wait from another
 * thread.
 */
#pragma once

#include "av/uDTClientInf.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The transport library in memory, for the media panels' tests: records every call, hands out
// handles from 1 (never twice), keeps the callbacks each session was given and fires them on
// request (from the test's thread or any other, as the library's threads would). An export can
// be made to fail once or always; data for a handle that names no live sender fails, as in the
// library. Thread-safe.
class TFakeDTClient final : public IDTClient {
public:
    // One recorded call, with its arguments widened to int64; pointers and callbacks are kept only
    // as 1 when given and 0 when null.
    struct TCall {
        std::string name;
        std::vector<int64_t> args;
    };
    struct TSent {
        uint32_t sender = 0;
        std::vector<uint8_t> block;
    };

    // Runs inside each call before it is recorded (the name and the handle or 0), for tests that
    // look at their panel at that moment.
    std::function<void(const std::string& name, uint32_t handle)> onCall;

    // A once-failure is removed by the first attempt that throws; an always-failure stays until
    // StopFailing.
    void Fail(const std::string& name, bool always = false) {
        std::lock_guard guard(m_lock);
        (always ? m_failAlways : m_failOnce).insert(name);
    }
    void StopFailing() {
        std::lock_guard guard(m_lock);
        m_failAlways.clear();
        m_failOnce.clear();
    }
    void SetRtt(int32_t rtt) {
        std::lock_guard guard(m_lock);
        m_rtt = rtt;
    }

    std::vector<TCall> Calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    std::vector<TCall> Calls(const std::string& name) {
        std::lock_guard guard(m_lock);
        std::vector<TCall> found;
        std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(found),
                     [&](const TCall& c) { return c.name == name; });
        return found;
    }
    // Counts logged calls only: a call that threw is never logged, and neither is SendData;
    // Attempts counts both.
    size_t Count(const std::string& name) { return Calls(name).size(); }
    // Calls made, failed ones included.
    size_t Attempts(const std::string& name) {
        std::lock_guard guard(m_lock);
        return m_attempts[name];
    }
    bool WaitForAttempts(const std::string& name, size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock guard(m_lock);
        // Woken by the notify in each attempt, so it returns as soon as the count is reached, or
        // returns false at the deadline.
        return m_changed.wait_for(guard, deadline, [&] { return m_attempts[name] >= count; });
    }
    std::vector<TSent> Sent() {
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    void ClearSent() {
        std::lock_guard guard(m_lock);
        m_sent.clear();
    }
    // Waits (real time) until `done` holds for the blocks sent so far; false at the deadline.
    bool WaitForSent(const std::function<bool(const std::vector<TSent>&)>& done,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, deadline, [&] { return done(m_sent); });
    }
    bool Live(uint32_t handle) {
        std::lock_guard guard(m_lock);
        // A handle stops being live once it is freed, though its kept callbacks can still be
        // fired.
        return m_senders.count(handle) != 0 || m_receivers.count(handle) != 0;
    }
    uint32_t LastHandle() {
        std::lock_guard guard(m_lock);
        return m_last;
    }

    // The library's callbacks for a session, as its threads would call them.
    int32_t FireSenderConnect(uint32_t sender, bool ok) {
        // The session is copied under the lock and the callback runs without it, so a callback may
        // call back into this fake without deadlocking; returns 0 when no connect callback was
        // set.
        TSession s = SessionOf(sender);
        return s.onSend != nullptr ? s.onSend(sender, ok ? 1 : 0, s.userData) : 0;
    }
    int32_t FireRecvConnect(uint32_t receiver, bool ok) {
        TSession s = SessionOf(receiver);
        return s.onRecvConnect != nullptr
                   ? s.onRecvConnect(receiver, ok ? 1 : 0, nullptr, 0, s.userData)
                   : 0;
    }
    int32_t FireData(uint32_t receiver, const std::vector<uint8_t>& block) {
        return FireDataAs(receiver, SessionOf(receiver).userData, block);
    }
    // The callbacks of a session, kept after it was freed (a late callback).
    int32_t FireDataAs(uint32_t receiver, uint32_t userData, const std::vector<uint8_t>& block) {
        // Takes the callback from the handle's kept session but passes userData as given, for
        // example a freed session's old value.
        TSession s = SessionOf(receiver);
        return s.onData != nullptr
                   ? s.onData(receiver, block.data(), static_cast<uint32_t>(block.size()), userData)
                   : 0;
    }

    void AddTranser(uint32_t ip, uint16_t port) override { Record("AddTranser", 0, {ip, port}); }
    int32_t GetRTT(uint32_t ip, uint16_t port) override {
        Record("GetRTT", 0, {ip, port});
        // Locked separately from Record, which has already released the lock; returns
        // kUnknownRttMs until SetRtt is called.
        std::lock_guard guard(m_lock);
        return m_rtt;
    }
    uint32_t CreateDTSender(uint32_t userData) override {
        // A failing create throws inside Record before NewSession runs, so no handle is used up.
        Record("CreateDTSender", 0, {userData});
        return NewSession(m_senders, userData);
    }
    void SenderConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                       const void* extra, uint32_t extraLength, uint32_t key,
                       TDTConnectCallback onConnect, uint8_t flag) override {
        Record("SenderConnect", handle,
               {handle, ip, port, streamId, rttMs, extra == nullptr ? 0 : 1, extraLength, key,
                onConnect == nullptr ? 0 : 1, flag});
        std::lock_guard guard(m_lock);
        // Callbacks are stored only for a handle that is still a sender, and are copied into
        // m_kept for the Fire functions.
        if (auto it = m_senders.find(handle); it != m_senders.end()) {
            it->second.onSend = onConnect;
            m_kept[handle] = it->second;
        }
    }
    void SendData(uint32_t handle, const void* data, uint32_t length) override {
        if (onCall) {
            onCall("SendData", handle);
        }
        // Checked and recorded under one lock: once Fail returns, nothing more is recorded.
        std::lock_guard guard(m_lock);
        ++m_attempts["SendData"];
        m_changed.notify_all();
        if (m_failAlways.count("SendData") != 0 || m_failOnce.erase("SendData") != 0) {
            throw EDTError("SendData", E_UNEXPECTED);
        }
        // Handle 0 is accepted and ignored, but only after the failure check; any other handle
        // that names no live sender throws.
        if (handle == 0) {
            return;
        }
        if (m_senders.count(handle) == 0) {
            throw EDTError("SendData", E_UNEXPECTED);
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_sent.push_back({handle, std::vector<uint8_t>(bytes, bytes + length)});
        m_changed.notify_all();
    }
    void SenderDisconnect(uint32_t handle) override {
        Record("SenderDisconnect", handle, {handle});
    }
    void FreeDTSender(uint32_t handle) override {
        Record("FreeDTSender", handle, {handle});
        std::lock_guard guard(m_lock);
        // Removed from the live senders only; m_kept keeps its session.
        m_senders.erase(handle);
    }
    uint32_t CreateDTReceiver(uint32_t userData) override {
        Record("CreateDTReceiver", 0, {userData});
        return NewSession(m_receivers, userData);
    }
    void RecvConnect(uint32_t handle, uint32_t ip, uint16_t port, int32_t streamId, int32_t rttMs,
                     uint32_t key, TDTRecvConnectCallback onConnect, TDTDataCallback onData,
                     uint8_t flag) override {
        Record("RecvConnect", handle,
               {handle, ip, port, streamId, rttMs, key, onConnect == nullptr ? 0 : 1,
                onData == nullptr ? 0 : 1, flag});
        std::lock_guard guard(m_lock);
        if (auto it = m_receivers.find(handle); it != m_receivers.end()) {
            it->second.onRecvConnect = onConnect;
            it->second.onData = onData;
            m_kept[handle] = it->second;
        }
    }
    void FreeDTReceiver(uint32_t handle) override {
        Record("FreeDTReceiver", handle, {handle});
        std::lock_guard guard(m_lock);
        m_receivers.erase(handle);
    }
    void DisableAVTrans(uint32_t handle, bool audio, bool video) override {
        Record("DisableAVTrans", handle, {handle, audio ? 1 : 0, video ? 1 : 0});
    }

private:
    struct TSession {
        uint32_t userData = 0;
        TDTConnectCallback onSend = nullptr;
        TDTRecvConnectCallback onRecvConnect = nullptr;
        TDTDataCallback onData = nullptr;
    };

    // Senders and receivers share one counter: a sender created first and a receiver created next
    // get handles 1 and 2.
    uint32_t NewSession(std::map<uint32_t, TSession>& sessions, uint32_t userData) {
        std::lock_guard guard(m_lock);
        const uint32_t handle = ++m_last;
        sessions[handle].userData = userData;
        m_kept[handle] = sessions[handle];
        return handle;
    }
    TSession SessionOf(uint32_t handle) {
        std::lock_guard guard(m_lock);
        const auto it = m_kept.find(handle);
        // An unknown handle gives a session with no callbacks, so every Fire call returns 0 for
        // it.
        return it == m_kept.end() ? TSession{} : it->second;
    }
    void Check(const std::string& name, uint32_t handle) {
        // The hook runs before the lock is taken, so it may call Calls() or Live().
        if (onCall) {
            onCall(name, handle);
        }
        std::lock_guard guard(m_lock);
        ++m_attempts[name];
        m_changed.notify_all();
        // The attempt is counted even when the call then throws; erase returns 1 only while a
        // once-failure is pending, and removes it.
        if (m_failAlways.count(name) != 0 || m_failOnce.erase(name) != 0) {
            throw EDTError(name.c_str(), E_UNEXPECTED);
        }
    }
    void Record(const std::string& name, uint32_t handle, std::vector<int64_t> args) {
        // A throw from Check leaves the call unlogged; the check and the log each take the lock
        // separately.
        Check(name, handle);
        std::lock_guard guard(m_lock);
        m_calls.push_back({name, std::move(args)});
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<TCall> m_calls;
    std::vector<TSent> m_sent;
    std::map<uint32_t, TSession> m_senders;
    std::map<uint32_t, TSession> m_receivers;
    std::map<uint32_t, TSession> m_kept; // every session ever made, with its callbacks
    std::map<std::string, size_t> m_attempts;
    std::set<std::string> m_failAlways;
    std::set<std::string> m_failOnce;
    // The last handle handed out; 0 before any has been handed out.
    uint32_t m_last = 0;
    int32_t m_rtt = kUnknownRttMs;
};
