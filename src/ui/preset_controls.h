// PresetControls: switches between the option presets (named download folder and
// file-name expression pairs) and edits the unique tag. Main thread.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include "velk/core/version.h"

namespace velk::fennick {

class Logic;

class PresetControls final : public QWidget {
    Q_OBJECT

  public:
    explicit PresetControls(Logic& logic, QWidget* parent = nullptr);

    QComboBox* comboOptionsPreset = nullptr;
    QLineEdit* textUniqueTag = nullptr;

  public slots:
    // Refreshes both from the options when their change stamp moved.
    void populate();
    void optionsPresetActivated(int row);
    void uniqueTagChanged(const QString& text);

  private:
    Logic& m_logic;
    version_t m_seen{0, 0};
};

} // namespace velk::fennick
