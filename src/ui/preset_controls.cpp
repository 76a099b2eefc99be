// The preset controls.
#include "ui/preset_controls.h"

#include <QFormLayout>
#include <QSignalBlocker>

#include "controller/logic.h"
#include "core/options.h"

namespace velk::fennick {

// Builds a two-row form, connects the widgets and the controller, then calls populate once so the
// widgets show the current options without waiting for the first optionsUpdated.
PresetControls::PresetControls(Logic& logic, QWidget* parent) : QWidget(parent), m_logic(logic) {
    setObjectName(QStringLiteral("PresetControls"));
    QFormLayout* layout = new QFormLayout(this);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    comboOptionsPreset = new QComboBox(this);
    comboOptionsPreset->setObjectName(QStringLiteral("comboOptionsPreset"));
    textUniqueTag = new QLineEdit(this);
    textUniqueTag->setObjectName(QStringLiteral("textUniqueTag"));
    layout->addRow(tr("Options Preset:"), comboOptionsPreset);
    layout->addRow(tr("Unique Tag:"), textUniqueTag);

    // Qt emits activated only for a choice made by the user, so the rebuild in populate never
    // sends the preset it selects back to the options.
    connect(comboOptionsPreset, &QComboBox::activated, this,
            &PresetControls::optionsPresetActivated);
    // textChanged also fires on setText, which is why populate blocks this field's signals while
    // it writes the stored tag.
    connect(textUniqueTag, &QLineEdit::textChanged, this, &PresetControls::uniqueTagChanged);
    connect(&logic, &Logic::optionsUpdated, this, &PresetControls::populate);
    populate();
}

// When the options' version equals the last one seen, nothing is done, so a repeated signal leaves
// the combo, its current index and the text cursor as they are.
void PresetControls::populate() {
    const options_t& options = m_logic.Options();
    if (version_equal(m_seen, options.version))
        return;
    m_seen = options.version;

    QString tag =
        QString::fromUtf8(options.uniqueTag.view.text, int(options.uniqueTag.view.length));
    if (textUniqueTag->text() != tag) {
        // Only a different text is set, so that typing keeps its cursor.
        const QSignalBlocker blocker(textUniqueTag);
        textUniqueTag->setText(tag);
    }

    // Blocks the combo's signals until populate returns, across clear, addItem and
    // setCurrentIndex, so a rebuild emits nothing to connected slots.
    const QSignalBlocker blocker(comboOptionsPreset);
    comboOptionsPreset->clear();
    // With fewer than two presets there is nothing to switch to: a single preset leaves the combo
    // empty and disabled, not showing its one name.
    if (options.presets.count < 2) {
        comboOptionsPreset->setEnabled(false);
        return;
    }
    for (uint32_t i = 0; i < options.presets.count; ++i) {
        const stringbuffer_t& name = options.presets.items[i].name;
        comboOptionsPreset->addItem(QString::fromUtf8(name.view.text, int(name.view.length)));
    }
    comboOptionsPreset->setEnabled(true);
    // The index is cast to unsigned only after the check for a negative value, so a negative index
    // cannot wrap around. An index outside the list gives -1 and no selection: presetIndex 3 with
    // 3 presets shows nothing.
    comboOptionsPreset->setCurrentIndex(options.presetIndex >= 0 && uint32_t(options.presetIndex) <
                                                                        options.presets.count
                                            ? options.presetIndex
                                            : -1);
}

// The row is passed on unchanged as the preset index. This relies on populate having added the
// presets in list order, and a row of -1 (no item) is ignored.
void PresetControls::optionsPresetActivated(int row) {
    if (row >= 0)
        options_activate_preset(m_logic.Options(), row);
}

// A text equal to the stored tag changes nothing. The options are committed only when
// stringbuffer_set returns true, so a set that fails commits nothing and leaves the typed text in
// the field.
void PresetControls::uniqueTagChanged(const QString& text) {
    options_t& options = m_logic.Options();
    QByteArray utf8 = text.toUtf8();
    string_t value = string_make(utf8.constData(), uint32_t(utf8.size()));
    if (string_equal(value, options.uniqueTag.view))
        return;
    if (stringbuffer_set(options.uniqueTag, value))
        options_commit(options);
}

} // namespace velk::fennick
