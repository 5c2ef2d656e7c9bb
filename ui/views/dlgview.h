#pragma once

// The preset chooser: which of the presets Customize1 and Customize2 to save, load or delete.
// Load is a single choice, Save and Delete a free one; Load and Delete offer only stored presets.
// Configuration: "type" (0 Save, 1 Load, 2 Delete) and "Customize1".."Customize3" (stored).
// Result after OK: "type" and "Customize1".."Customize3" (chosen); empty otherwise.

#include "support/aarray.h"

#include <QMap>
#include <QWidget>

class Ui_CDlgView;
class CButton;
class IViewServices;

class CDlgView : public QWidget
{
    Q_OBJECT

public:
    enum
    {
        TypeSave = 0,
        TypeLoad = 1,
        TypeDelete = 2
    };

    // Shows the chooser modally over parent and returns its result.
    static AArray showDialog(IViewServices* services, const QString& okText, const AArray& cfg,
                             QWidget* parent);

    CDlgView(IViewServices* services, const QString& okText, const AArray& cfg, QWidget* parent);
    ~CDlgView() override;

    // Image, enabled state and tag (stored) of one preset button.
    void setPresetButton(CButton* button, bool stored, bool chosen);
    AArray result() const { return m_result; }

signals:
    void closeDialogSignal();

public slots:
    void onOk();
    void onCancel();
    void onUpdateCustomizeClick();

private:
    QString presetKey(const CButton* button) const;

    Ui_CDlgView* m_ui;
    AArray m_result;
    AArray m_empty;
    int m_type = TypeSave;
    QMap<CButton*, bool> m_choices;
};
