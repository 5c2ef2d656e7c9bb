/*
 * Shows one picture or animation through a child label. Still pictures are drawn as a border-image
 * in the label's style sheet, animations by a QMovie. setImage() tears down the label, movie and
 * layout and builds new ones, so pointers taken from label() and movie() do not outlive it.
 */
#include "ui/kit/image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>

namespace {

const char* const DefaultPicture = ":/images/images/default.bmp";

} // namespace

CImage::CImage(QWidget* parent, const QString& path, int type)
    : QWidget(parent, Qt::WindowFlags()), CControl(this, QStringLiteral("image label"), parent), m_path(path),
      m_type(type)
{
    initUi();
}

CImage::~CImage()
{
    clearUi();
}

void CImage::initUi()
{
    m_label = new QLabel(QString(), this);
    m_movie = new QMovie(this);
    // From here on path() returns the default picture, not the empty path.
    if (m_path.isEmpty())
        m_path = QLatin1String(DefaultPicture);
    updateImage(m_type);
    // Each setImage() passes here too, so an earlier setImageSize() or setAlignment() has to be
    // repeated after it.
    m_label->setMinimumSize(65, 65);
    m_label->setMaximumSize(65, 65);
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_label->setAlignment(Qt::AlignCenter);
    // A widget takes no second layout while it still has one.
    delete layout();
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_label);
}

void CImage::clearUi()
{
    delete m_layout;
    m_layout = nullptr;
    delete m_label;
    m_label = nullptr;
    delete m_movie;
    m_movie = nullptr;
}

void CImage::updateImage(int type)
{
    switch (type) {
    case 0:
        m_label->setStyleSheet(
            QStringLiteral("border-image: url(%1);border-width:4px;border-radius: 10px").arg(m_path));
        break;
    case 1:
        m_label->setStyleSheet(QStringLiteral("border-image: url(%1);background:transparent;").arg(m_path));
        break;
    case 2:
        m_movie->setFileName(m_path);
        m_label->setMovie(m_movie);
        m_movie->start();
        break;
    default:
        m_label->setStyleSheet(
            QStringLiteral("border-image: url(%1);border-width:4px;border-radius: 30px").arg(m_path));
        break;
    }
}

void CImage::setImage(const QString& path, int type)
{
    clearUi();
    m_path = path;
    m_type = type;
    initUi();
}

void CImage::setImageSize(int w, int h)
{
    m_label->setMinimumSize(w, h);
    m_label->setMaximumSize(w, h);
    // Only type 2 shows the movie; a border-image stretches with the label.
    m_movie->setScaledSize(QSize(w, h));
}

void CImage::setAlignment(Qt::Alignment alignment)
{
    m_label->setAlignment(alignment);
}

void CImage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}
