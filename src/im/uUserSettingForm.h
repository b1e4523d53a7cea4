#pragma once

#include "im/uBaseClientForm.h"
#include "im/uCityList.h"

#include <QString>

#include <memory>
#include <string>

class TFaceForm;
class TUserDetail;

namespace Ui {
class UserSettingForm;
}

// How a check-and-send ended.
enum class TSettingSend { Refused, NothingChanged, Sent };

// The own information and settings: every detail key in a control of its name, the face, the
// friend validation, the one-to-one and login-ring switches and a new password. Only what
// changed since the window was filled goes to the server; its answer updates the cache and every
// window. One per program run, shown modally. User-interface thread.
class TUserSettingForm : public TBaseProcessorForm {
    Q_OBJECT

public:
    TUserSettingForm(QWidget* owner, TClient* client);
    ~TUserSettingForm() override;

    void SetCityListFile(const std::filesystem::path& file);
    // Fills the controls from the own detail lines; every mark says unchanged afterwards.
    void FillFromDetail(const TUserDetail& detail);
    // The change text: Name=Value lines of what changed, each ended by CR LF.
    [[nodiscard]] std::string BuildChangeText() const;
    // The checks in order (each failure says why in a message box), then the change text to
    // the server when there is one.
    TSettingSend CheckAndSend();
    void acApply();
    void acAccept();
    void FacePicked(int index);
    void LoadProvinces();
    void LoadCities(const QString& province);

    void OnSetUserInfoResult(uint32_t version) override;
    // The server's answer, from the event loop.
    void WMSettingResult(uint32_t version);

    [[nodiscard]] int FaceIndex() const { return m_faceIndex; }
    // The face file shown, empty when none.
    [[nodiscard]] const QString& FaceFileShown() const { return m_faceFile; }
    TFaceForm& FacePicker() { return *m_faces; }

private:
    void MarkAll(bool changed);
    // 应用 is on exactly while there is a change text and no answer is awaited.
    void UpdateApply();
    void ShowFace(int index, bool fallBack);
    [[nodiscard]] bool Changed(const QObject* control) const;

    std::unique_ptr<Ui::UserSettingForm> m_ui;
    TFaceForm* m_faces = nullptr;
    TCityList m_cities;
    int m_faceIndex = 0;
    QString m_faceFile;
    std::string m_changeText;
    bool m_closing = false;
    bool m_filling = false;
    bool m_sending = false; // a change text went out; its answer is awaited
};
