#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons, the file and colour dialogs) in Chinese, as every other text
// of the programs: Qt's translation catalogue for zh_CN from Qt's translations folder. False when
// the catalogue is not installed; the texts then stay in English.
bool LoadQtTranslations(QCoreApplication& app);
