#pragma once

// The picture-tuning page: the five scene pages and the preset operations.

#include <QWidget>

class CFeature2View : public QWidget
{
    Q_OBJECT

public:
    explicit CFeature2View(QWidget* parent = nullptr);
    ~CFeature2View() override;

    // Redraws the scene pages from their records.
    void refreshPages();
    // Resets all scene pages, or those whose button's name contains mode (any case).
    void resetPages(bool all, const QString& mode);
    void retranslate();
};
