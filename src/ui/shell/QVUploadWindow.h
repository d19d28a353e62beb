#pragma once
// The upload service's own window, which takes the picture and the account's credentials and
// does the upload. That window belongs to the service and is not part of this program: the
// window here only says so. Tests install their own window to see what it is given.

#include <QImage>
#include <QString>

class QWidget;

class QVUploadWindow {
public:
    virtual ~QVUploadWindow() = default;
    // Opens on `window` with the picture, its name (the document's, without extension) and the
    // service's key and secret, which it must never write anywhere but to the service.
    virtual void showInWindow(QWidget* window, const QImage& image, const QString& imageName, const QString& apiKey,
                              const QString& apiSecret) = 0;

    static QVUploadWindow& shared();
    // Not owned; null restores the default.
    static void setShared(QVUploadWindow* window);
};

// Says in an alert on the window that the picture cannot be uploaded from this program.
class QVUnavailableUploadWindow : public QVUploadWindow {
public:
    void showInWindow(QWidget* window, const QImage& image, const QString& imageName, const QString& apiKey,
                      const QString& apiSecret) override;
};
