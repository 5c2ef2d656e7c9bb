/*
 * A modal chooser for presets: showDialog runs it and returns "type" plus a flag per preset key,
 * or an empty tree when the user cancels.
 */
#pragma once

#include "support/aarray.h"

#include <QMap>
#include <QString>
#include <QWidget>

class CButton;

class CDlgView : public QWidget
{
    Q_OBJECT

public:
    static AArray showDialog(QString okText, AArray cfg, QWidget* parent);

    CDlgView(const QString& okText, const AArray& cfg, QWidget* parent);
    ~CDlgView() override;

    void setPresetButton(CButton* button, bool stored, bool chosen);
    AArray result() const { return m_result; }

signals:
    void closeDialogSignal();

public slots:
    void onOk();
    void onCancel();
    void onUpdateCustomizeClick();

private:
    AArray m_result;
    AArray m_empty;
    int m_type = 0;
    /* The current pick state by button, copied into the result by onOk. */
    QMap<CButton*, bool> m_chosen;
    CButton* m_presets[3] = {};
};
