#pragma once

// A picture or an animation in a label of its own. Types: 0 a framed picture with 10-pixel
// rounded corners, 1 a picture on a transparent background, 2 an animation, any other value a
// framed picture with 30-pixel rounded corners.

#include "ui/kit/control.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMovie;

class CImage : public QWidget, public CControl
{
    Q_OBJECT

public:
    explicit CImage(QWidget* parent = nullptr, const QString& path = QString(), int type = 0);
    ~CImage() override;

    void setImage(const QString& path, int type);
    void setImageSize(int w, int h);
    void setAlignment(Qt::Alignment alignment);

    QString path() const { return m_path; }
    int type() const { return m_type; }
    QLabel* label() const { return m_label; }
    QMovie* movie() const { return m_movie; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void initUi();
    void clearUi();
    void updateImage(int type);

    QString m_path;
    int m_type;
    QHBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    QMovie* m_movie = nullptr;
};
